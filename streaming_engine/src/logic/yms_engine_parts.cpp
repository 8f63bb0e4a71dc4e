/*
 * Supplies the default factory that builds the engine's concrete parts, and holds the one factory
 * in force for the process. The engine asks enginePartsFactory for the current factory and calls
 * its create methods, each of which constructs one concrete class and returns it as an interface
 * or base pointer. setEnginePartsFactory swaps that factory, which affects later requests but not
 * parts already built. One mutex guards the slot for both functions.
 */
#include "yms_engine_parts.h"
#include "yms_engine_preview.h"

#include <mutex>

#include "avsource/yms_avsource_impl.h"
#include "http/yms_m3u8_cache.h"
#include "record/record_stream.h"
#include "yms_engine_audio_handles.h"
#include "report/action_report.h"
#include "report/stream_qos_stat.h"
#include "rtc_logging.h"
#include "yms_engine_input_stream.h"
#include "yms_engine_output_stream.h"

namespace yms {

namespace {


// Guards what factorySlot refers to; factorySlot itself takes no lock, so callers must hold this
// mutex before reading or assigning the slot.
std::mutex g_factoryMutex;
// The shared_ptr lives on the heap and is not deleted, so the slot remains usable by code that
// runs during static destruction.
std::shared_ptr<YmsEnginePartsFactory>& factorySlot() {
  static std::shared_ptr<YmsEnginePartsFactory>* f = new std::shared_ptr<YmsEnginePartsFactory>();
  return *f;
}

}  // namespace

std::shared_ptr<ActionReportBase> YmsEnginePartsFactory::createActionReport() {
  return std::make_shared<ActionReport>();
}
// The statistics object receives the report object it is to work with, so the report has to be
// created first.
std::shared_ptr<StreamQosStatBase> YmsEnginePartsFactory::createQosStat(std::shared_ptr<ActionReportBase> report) {
  return std::make_shared<StreamQosStat>(std::move(report));
}
// Returns a bare pointer from new, as the stream, preview, record, mixer, encoder and cache
// methods below do; nothing here keeps it, so releasing it falls to the caller.
IYmsAVSourceManager* YmsEnginePartsFactory::createAVSourceManager() { return new YmsAVSourceManager; }
IYmsEngineOutputStream* YmsEnginePartsFactory::createOutputStream(const std::string& name, const std::string& alias,
                                                                  const PushStreamOptions& options,
                                                                  const IYmsEngineConfig& config, const SspContext& ssp,
                                                                  YmsEngineOutputStreamEvent* event,
                                                                  std::shared_ptr<StreamQosStatBase> qos,
                                                                  std::shared_ptr<ActionReportBase> report,
                                                                  YmsEngineImpl* engine) {
  return new YmsEngineOutputStream(name, alias, options, config, ssp, event, std::move(qos), std::move(report),
                                   engine);
}
IYmsEngineInputStream* YmsEnginePartsFactory::createInputStream(const std::string& name, const std::string& alias,
                                                                const PlayStreamOptions& options,
                                                                const IYmsEngineConfig& config, const SspContext& ssp,
                                                                YmsEngineInputStreamEvent* event,
                                                                std::shared_ptr<StreamQosStatBase> qos,
                                                                std::shared_ptr<ActionReportBase> report,
                                                                YmsEngineImpl* engine) {
  return new YmsEngineInputStream(name, alias, options, config, ssp, event, std::move(qos), std::move(report),
                                  engine);
}
IYmsEnginePreview* YmsEnginePartsFactory::createPreview(std::shared_ptr<IStreamAVSource> source,
                                                        std::shared_ptr<IStreamVideoRender> render,
                                                        YmsEnginePreviewEvent* event,
                                                        std::shared_ptr<ActionReportBase> report, bool flag,
                                                        int renderType) {
  return new YmsEnginePreview(std::move(source), std::move(render), event, std::move(report), flag, renderType);
}
IRecordMediaStream* YmsEnginePartsFactory::createRecordStream(const std::string& path,
                                                              const RecordStreamOptions& options,
                                                              YmsEngineRecordStreamEvent* event) {
  return new RecordMediaStream(path, options, event);
}
IYmsAudioMixer* YmsEnginePartsFactory::createAudioMixer(const std::string& name, int value) {
  return new YmsAudioMixer(name, value);
}
IYmsAudioEncoder* YmsEnginePartsFactory::createAudioEncoder(const std::string& name) {
  return new YmsAudioEncoder(name);
}
IYmsM3u8Cache* YmsEnginePartsFactory::createM3u8Cache() { return new YmsM3u8Cache; }

// Test and creation happen under one lock, so two threads making the first request get the same
// default factory. The caller receives its own shared_ptr, which keeps that factory alive even if
// another is installed meanwhile.
std::shared_ptr<YmsEnginePartsFactory> enginePartsFactory() {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  if (!factorySlot()) factorySlot() = std::make_shared<YmsEnginePartsFactory>();
  return factorySlot();
}

// Passing null empties the slot, and the next enginePartsFactory call then builds the default
// factory again. The replaced factory may be destroyed while the lock is held, so its destructor
// must not call either function.
void setEnginePartsFactory(std::shared_ptr<YmsEnginePartsFactory> factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  factorySlot() = std::move(factory);
}

}  // namespace yms
