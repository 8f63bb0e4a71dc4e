#pragma once
// Scheduling for the threads that carry sound on a beat of their own (a
// playout that takes 10 ms from a jitter buffer, a speaker that mixes 10 ms):
// on a busy machine a thread of normal priority may wake 50-100 ms late,
// which the listener hears as a gap. Such threads run as real-time threads
// where the system allows it, as audio devices' own threads do.
namespace platform_os {

// Raises the calling thread to real-time (FIFO) scheduling, below the
// system's top level. Best effort: false where the process lacks the right,
// and the thread keeps its priority. The thread must sleep between beats.
bool raiseAudioThreadPriority();

}  // namespace platform_os
