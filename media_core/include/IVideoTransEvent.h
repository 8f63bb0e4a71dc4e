// The event sink of the engine's video transcoder (IMediaDeviceUtil slots 37
// to 39). Implemented by the caller; the transcoder never deletes it. The
// reports arrive on the transcoder's own thread; a sink may start or stop a
// transcode from inside a report.
#pragma once

#include <cstdint>

class IVideoTransEvent {
public:
    // The input's duration in milliseconds, once the run is set up.
    virtual void OnTransCodeStart(int userValue, int64_t durationMs) = 0;       // 0
    // The position reached, in milliseconds (at most every 500 ms, and once
    // at the end; a successful run ends with the position equal to the
    // duration).
    virtual void OnTransCodeProcessing(int userValue, int64_t positionMs) = 0;  // 1
    // The end of the run: code 0 on success, 1 on failure or stop, 69 when
    // too much of the input could not be decoded; message holds the run's
    // error lines (valid during the call only).
    virtual void OnTransCodeFinished(int userValue, int code, const char* message) = 0;  // 2

protected:
    virtual ~IVideoTransEvent() = default;
};
