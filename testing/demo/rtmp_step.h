#pragma once

// Publishes the synthetic camera and microphone to a local nginx-rtmp for
// |seconds|, plays the stream back and probes the recording; 0 on success.
int runRtmpStep(int seconds);
