/*
 * Builds source handles through four createStreamAVSource overloads, which fill different fields
 * of a StreamAVSource, and routes audio consumers to the bound object that can take them. Capture
 * sources are shared and so kept alive by the handle; outside sources and engine streams are raw
 * pointers that it does not own. Because an input stream can be deleted while a handle still
 * points to it, a process-wide set of deleted addresses, guarded by one mutex, is consulted before
 * the stream is called.
 */
#include "yms_engine_avsource.h"

#include <mutex>
#include <unordered_set>

#include "rtc_logging.h"

namespace yms {

namespace {
std::mutex g_goneMutex;
std::unordered_set<const IYmsEngineInputStream*>& goneInputStreams() {
  // Allocated once and never deleted, so that a handle or stream destroyed during static
  // destruction at exit still finds a valid set. Callers hold g_goneMutex while they use it.
  static auto* gone = new std::unordered_set<const IYmsEngineInputStream*>();
  return *gone;
}
}  // namespace

// The pointer serves as a key and is not dereferenced, so the call also works for an address whose
// object is already deleted. Repeating it changes nothing: a second insert or the erase of an
// absent address has no effect.
void StreamAVSource::noteInputStreamGone(const IYmsEngineInputStream* stream, bool gone) {
  std::lock_guard<std::mutex> lock(g_goneMutex);
  if (gone) {
    goneInputStreams().insert(stream);
  } else {
    goneInputStreams().erase(stream);
  }
}

IYmsEngineInputStream* StreamAVSource::liveInputStream() const {
  if (!_inputStream) return nullptr;
  std::lock_guard<std::mutex> lock(g_goneMutex);
  // A new stream placed at a remembered address must first be noted with gone = false, or this
  // test would report the live stream as null.
  if (goneInputStreams().count(_inputStream)) return nullptr;
  return _inputStream;
}

IStreamAVSource::~IStreamAVSource() { RTC_LOG(LS_INFO) << "IStreamAVSource::~IStreamAVSource"; }

StreamAVSource::StreamAVSource() { RTC_LOG(LS_INFO) << "StreamAVSource::StreamAVSource"; }

StreamAVSource::~StreamAVSource() {
  RTC_LOG(LS_INFO) << "StreamAVSource::~StreamAVSource";
  // Dropping the shared pointers destroys a capture source only if no other holder remains. The
  // raw pointers are left alone because the handle does not own their objects.
  _audioSource.reset();
  _videoSource.reset();
}

// Null tests only, without touching the bound object. A handle bound to an output stream answers
// false here and in hasAudio, since _outputStream is not looked at.
bool StreamAVSource::hasVideo() { return _videoSource || _externVideoSource || _inputStream; }
bool StreamAVSource::hasAudio() { return _audioSource || _externAudioSource || _inputStream; }

void StreamAVSource::addAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer";
  if (!consumer) {
    RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer consumer is null";
    return;
  }
  // A capture source is tried before an input stream. removeAudioConsumer tests in the same order,
  // so a consumer is taken off the object it was put on as long as the binding is unchanged and
  // the stream still exists.
  if (_audioSource) {
    RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer _audioSource";
    _audioSource->addAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer _audioSource finished";
  } else if (IYmsEngineInputStream* in = liveInputStream()) {
    RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer _inputStream";
    in->addAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer _inputStream finished";
  } else {
    RTC_LOG(LS_INFO) << "StreamAVSource::addAudioConsumer finished , no match";
  }
}

void StreamAVSource::removeAudioConsumer(yms_core::AudioConsumer* consumer) {
  RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer";
  if (!consumer) {
    RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer consumer is null";
    return;
  }
  if (_audioSource) {
    RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer _audioSource";
    _audioSource->rmoveAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer _audioSource finished";
  } else if (IYmsEngineInputStream* in = liveInputStream()) {
    RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer _inputStream";
    in->removeAudioConsumer(consumer);
    RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer _inputStream finished";
  } else {
    RTC_LOG(LS_INFO) << "StreamAVSource::removeAudioConsumer finished , no match";
  }
}

// Either source may be null; hasVideo or hasAudio then answers false for that half.
std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(std::shared_ptr<IYmsVideoSource> video,
                                                                  std::shared_ptr<IYmsAudioSource> audio) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource videoSource audioSource";
  auto* s = new StreamAVSource;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource StreamAVSource";
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource StreamAVSource videoSource";
  s->_videoSource = video;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource StreamAVSource audioSource";
  s->_audioSource = audio;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource StreamAVSource audioSource finished";
  return std::shared_ptr<IStreamAVSource>(s);
}

std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineOutputStream* stream) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource IYmsEngineOutputStream";
  auto* s = new StreamAVSource;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource IYmsEngineOutputStream StreamAVSource";
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource StreamAVSource _outputStream";
  s->_outputStream = stream;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource StreamAVSource _outputStream finished";
  return std::shared_ptr<IStreamAVSource>(s);
}

std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(IYmsEngineInputStream* stream) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource IYmsEngineInputStream";
  auto* s = new StreamAVSource;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource IYmsEngineInputStream StreamAVSource finished";
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource IYmsEngineInputStream _inputStream";
  s->_inputStream = stream;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource IYmsEngineInputStream _inputStream finished";
  return std::shared_ptr<IStreamAVSource>(s);
}

std::shared_ptr<IStreamAVSource> IYmsEngine::createStreamAVSource(ExtVideoSource* video, ExtAudioSource* audio) {
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource extern";
  auto* s = new StreamAVSource;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource extern StreamAVSource finished";
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource externVideoSource";
  s->_externVideoSource = video;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource externAudioSource";
  s->_externAudioSource = audio;
  RTC_LOG(LS_INFO) << "IYmsEngine::createStreamAVSource externAudioSource finished";
  return std::shared_ptr<IStreamAVSource>(s);
}

}  // namespace yms
