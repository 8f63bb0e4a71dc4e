#pragma once

#include <string>

// Runs two media engine processes (engine_peer, beside this program) in an
// RTMP room on the service double and a local nginx-rtmp: the host publishes
// the synthetic camera and microphone, records an MP4 and sends |messages|
// side-information messages; the audience subscribes the stream back.
// Prints what arrived; 0 on success. Work files go under |work|.
int runEngineStep(const std::string& work, int messages);
