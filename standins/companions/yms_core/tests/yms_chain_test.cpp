// The element surface and chain contract the stream layers build on, checked
// with the scriptable fake elements.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "yms_core/yms_core.h"
#include "yms_core/yms_media_info.h"
#include "yms_core/yms_test_clock.h"
#include "ytesting/fake_elements.h"

using namespace yms_core;
using ytesting::FakeElementCatalogue;
using ytesting::FakeMediaObj;

namespace {

// Records every slot the chain calls, by slot number.
class SlotRecorder : public IMediaChainObjectCallback {
 public:
  // Each hit is a slot number with one value taken from the payload, so a whole run compares as a
  // list of pairs. The frame itself is not recorded, so slot 0 goes in with value 0 whatever the
  // frame holds.
  void onMediaFrame(IMediaObj*, std::shared_ptr<MediaFrame>) override { hit(0); }
  void onFirstMediaFrame(IMediaObj*) override { hit(1); }
  void onStarted(IMediaObj*) override { hit(4); }
  void onStartFailed(IMediaObj*, int32_t e) override { hit(5, e); }
  void onSinkEvent(IMediaObj*) override { hit(7); }
  void onRunningError(IMediaObj*, int32_t e) override { hit(8, e); }
  // A null detail is recorded as -1 instead of being dereferenced, so a lost payload shows up as a
  // mismatch in the comparison. The seek result below is treated the same way.
  void onFrameDetailReport(IMediaObj*, std::shared_ptr<MediaFrameDetail> d) override { hit(9, d ? d->frame_id : -1); }
  void onBufferingState(IMediaObj*, bool b) override { hit(10, b); }
  void onSeekingComplete(IMediaObj*, std::shared_ptr<MediaSeekResult> r) override { hit(11, r ? r->position : -1); }
  // The text is reduced to its length: "abcd" is recorded as 4.
  void onFilterEvent(IMediaObj*, const std::string& e) override { hit(12, static_cast<int64_t>(e.size())); }
  void onSeekToCallback(IMediaObj*, int64_t ts) override { hit(13, ts); }

  // Returns a copy taken under the lock, so the caller can compare it while an element thread may
  // still be adding hits.
  std::vector<std::pair<int, int64_t>> seen() {
    std::lock_guard<std::mutex> lock(m);
    return hits;
  }

 private:
  // Runs on whichever thread delivers the event, hence the lock. Hits are appended in order of
  // arrival, which is what lets the tests check order as well as content.
  void hit(int slot, int64_t v = 0) {
    std::lock_guard<std::mutex> lock(m);
    hits.emplace_back(slot, v);
  }
  std::mutex m;
  std::vector<std::pair<int, int64_t>> hits;
};

// Sends one event of each kind through a fake source and compares the complete record. The chain
// is not started here: an added element's events reach the callback object all the same.
TEST(YmsChainContract, ScriptedEventsReachTheirSlotsFromTheElementThread) {
  FakeElementCatalogue cat;
  cat.add(MEDIA_OBJ_SRC, "RtmpMediaSrc");
  // Declared before the chain because the chain is given its plain address. Locals go in reverse
  // order, so the recorder outlives the chain.
  SlotRecorder rec;
  auto chain = createMediaChain(&rec);
  auto src = createMediaSrc("RtmpMediaSrc");
  // The chain works with src. The fake looked up here is the same element seen through its
  // scripting interface, so what is emitted on it arrives as an event of src.
  auto fake = cat.last("RtmpMediaSrc");
  ASSERT_TRUE(fake);
  ASSERT_TRUE(chain->addMediaObject(src));
  EXPECT_TRUE(fake->attached());
  fake->emitStarted();
  fake->emitStartFailed(-3);
  fake->emitFrame(ytesting::makeVideoFrame(4, 4, 1));
  fake->emitFirstFrame();
  fake->emitSinkEvent();
  fake->emitRunningError(22);
  auto detail = std::make_shared<MediaFrameDetail>();
  detail->frame_id = 77;
  fake->emitFrameDetail(detail);
  fake->emitBuffering(true);
  auto seek = std::make_shared<MediaSeekResult>();
  seek->position = 5000;
  fake->emitSeekComplete(seek);
  fake->emitFilterEvent("abcd");
  fake->emitSeekTo(1234);
  // The events are handed over on the element's thread, so the record may be read only once flush
  // reports that they have gone through.
  ASSERT_TRUE(fake->flush());
  // Pairs stand in the order of the emits above. For example emitStartFailed(-3) gives {5, -3},
  // emitBuffering(true) gives {10, 1} and the seek to position 5000 gives {11, 5000}.
  std::vector<std::pair<int, int64_t>> want = {{4, 0}, {5, -3}, {0, 0}, {1, 0}, {7, 0}, {8, 22},
                                               {9, 77}, {10, 1}, {11, 5000}, {12, 4}, {13, 1234}};
  EXPECT_EQ(rec.seen(), want);
  chain->removeMediaObject(src);
  EXPECT_FALSE(fake->attached());
  EXPECT_EQ(fake->count("stop"), 1) << "removal stops the element";
}

// What a stream does to a fake is on its record, in order, and the values a
// test scripts come back from the element's operations.
TEST(YmsFakeElements, RecordEveryOperationAndAnswerWhatIsScripted) {
  FakeElementCatalogue cat;
  // The function given here scripts the fake while it is being created, so the values already hold
  // at the first call on sink. NetSrc is added without one and starts with the fake's defaults.
  cat.add(MEDIA_OBJ_SINK, "RenderSink", [](FakeMediaObj& f) {
    f.setRenderTimeStamps(4000, 123456);
    f.offerAudioProducer(true);
  });
  cat.add(MEDIA_OBJ_SRC, "NetSrc");
  auto sink = createMediaSink("RenderSink");
  auto src = createMediaSrc("NetSrc");
  auto fsink = cat.last("RenderSink"), fsrc = cat.last("NetSrc");
  ASSERT_TRUE(fsink && fsrc);

  // Scripted up front by the catalogue.
  EXPECT_EQ(sink->getRenderStreamTimeStamp(), 4000);
  EXPECT_EQ(sink->getRenderLocalTimeStamp(), 123456);
  ASSERT_NE(sink->getAudioProducer(), nullptr);
  // The source was not scripted to offer a producer, so it answers null; the sink above was.
  EXPECT_EQ(src->getAudioProducer(), nullptr);
  // Scripted later.
  fsrc->setLocalAddress(R"({"host":"127.0.0.1","port":5004})");
  fsrc->setQosCounter("vrec_fps", 25);
  fsrc->setCommandReply("{\"ok\":1}");
  fsrc->setQueryValue(1 << 20);
  fsrc->setCurrentTimeStamp(77);
  fsrc->setCache(2048, 300);
  fsrc->offerConsumers(true);
  fsrc->offerInteractive(true);
  EXPECT_EQ(src->getLocalAddress(), R"({"host":"127.0.0.1","port":5004})");
  // fillQosStat adds to what the object already holds. Two calls with a scripted 25 give 50, so a
  // caller who wants one reading has to start with a fresh object.
  MediaQosStat q;
  src->fillQosStat(q);
  src->fillQosStat(q);
  EXPECT_EQ(q.get("vrec_fps"), 50) << "figures add up";
  EXPECT_EQ(src->queryValue(), 1 << 20);
  EXPECT_EQ(src->getCurrentTimeStamp(), 77);
  int64_t bytes = 0, ms = 0;
  EXPECT_TRUE(src->queryCache(bytes, ms));
  EXPECT_EQ(bytes, 2048);
  EXPECT_EQ(ms, 300);
  // No cache was scripted for the sink, so the query reports false. The two numbers must not be
  // read after such an answer.
  EXPECT_FALSE(sink->queryCache(bytes, ms));

  // Operations land on the record.
  src->pause(true);
  src->muteVideo(true);
  src->muteAudio(false);
  EXPECT_EQ(src->command("t", 3, "{}"), "{\"ok\":1}");
  src->setLinkMicMode(1);
  src->setMediaResource(std::make_shared<MediaResource>());
  // Mute and volume sit on a separate interface that an element may or may not implement, so it is
  // reached by a cast. The pointer does not own anything; sink keeps the element alive.
  auto* control = dynamic_cast<IMediaControl*>(sink.get());
  ASSERT_NE(control, nullptr);
  control->setAudioMute(true);
  control->setVolume(0.5);
  // The two control calls do more than land on the record: they also set the flags of the producer
  // that the sink offers.
  EXPECT_TRUE(sink->getAudioProducer()->_mute.load());
  EXPECT_DOUBLE_EQ(sink->getAudioProducer()->_volume.load(), 0.5);
  // The two bytes of text follow a 14-byte header, so the frame is 16 bytes long. That is the
  // number in the "interactive:16" entry expected below.
  auto info = makeMediaInfoFrame(1, reinterpret_cast<const uint8_t*>("hi"), 2);
  ASSERT_NE(src->getMediaInteractive(), nullptr);
  EXPECT_TRUE(src->getMediaInteractive()->inputFrame(info));
  src->getVideoConsumer()->onVideoFrame(ytesting::makeVideoFrame(2, 2, 5));
  src->getAudioConsumer()->onAudioFrame(ytesting::makeAudioFrame(10, 1, 6));
  // One side information frame, one picture and one audio frame: the interactive input and both
  // consumers share this list.
  EXPECT_EQ(fsrc->consumedFrames().size(), 3u);
  // The whole record is compared, so this has to come before the chain steps, which add entries of
  // their own. Plain getters, queryValue, queryCache and the two consumer calls leave no entry.
  EXPECT_EQ(fsrc->calls(), (std::vector<std::string>{"fillQosStat", "fillQosStat", "pause:1", "muteVideo:1",
                                                      "muteAudio:0", "command:t:3:{}", "setLinkMicMode:1",
                                                      "setMediaResource", "interactive:16"}));
  EXPECT_EQ(fsink->calls(), (std::vector<std::string>{"setAudioMute:1", "setVolume:0.5"}));

  // Chain steps land on the record; frames flow downstream.
  auto chain = createMediaChain(nullptr);
  // Both ends must belong to the chain before they can be connected.
  ASSERT_TRUE(chain->addMediaObject(src) && chain->addMediaObject(sink));
  ASSERT_TRUE(chain->connectMediaObject(src, sink));
  // The outer key picks the element by class name, and the element receives the inner object
  // alone, as the setups check further down shows.
  ASSERT_TRUE(chain->setup(R"({"NetSrc":{"url":"x"}})"));
  ASSERT_TRUE(chain->start());
  // The frame travels along the connection to the sink. Its id, 9, identifies it on arrival, and
  // flush must return before the sink's list is read.
  fsrc->emitDeliver(ytesting::makeVideoFrame(2, 2, 9));
  ASSERT_TRUE(fsrc->flush());
  ASSERT_EQ(fsink->inputFrames().size(), 1u);
  EXPECT_EQ(fsink->inputFrames()[0]->id, 9);
  // There is no stop before this: releasing a running chain stops and removes its elements itself,
  // which gives the single "stop" and "remove" counted below.
  chain->release();
  EXPECT_EQ(fsrc->count("add"), 1);
  EXPECT_EQ(fsrc->count("remove"), 1);
  EXPECT_EQ(fsrc->count("connect"), 1);
  EXPECT_EQ(fsrc->setups(), std::vector<std::string>{"{\"url\":\"x\"}"});
  EXPECT_EQ(fsrc->count("start"), 1);
  EXPECT_EQ(fsrc->count("stop"), 1);
  EXPECT_EQ(fsink->count("start"), 1);
}

// A source pushing frames from its own thread at full speed (and on after its
// own stop) never reaches the owner once the chain's stop has returned.
TEST(YmsChainContract, StopIsABarrierForEveryElementThread) {
  FakeElementCatalogue cat;
  cat.add(MEDIA_OBJ_SRC, "PumpSrc");
  cat.add(MEDIA_OBJ_SINK, "PumpSink");
  // Counts callbacks that overlap the time after the chain's stop. The fields are atomic because
  // the pump thread writes them while the test thread reads.
  struct Owner : IMediaChainObjectCallback {
    std::atomic<bool> stopped{false};
    std::atomic<int> late{0};
    std::atomic<int> frames{0};
    void onMediaFrame(IMediaObj*, std::shared_ptr<MediaFrame>) override {
      // Catches a callback that begins after the stop has returned. The same check after the yield
      // catches one that began earlier and was still inside when the stop returned.
      if (stopped.load()) ++late;
      ++frames;
      std::this_thread::yield();  // widen the window between entry and return
      if (stopped.load()) ++late;
    }
  };
  // The overlap depends on thread timing, so one pass proves little; 40 rounds with fresh objects
  // give it many chances to show.
  for (int round = 0; round < 40; ++round) {
    // The owner lives on the stack for one round. That is why the barrier matters: a callback
    // after the stop and release could otherwise touch an object that is gone.
    Owner owner;
    auto chain = createMediaChain(&owner);
    auto src = createMediaSrc("PumpSrc");
    auto sink = createMediaSink("PumpSink");
    ASSERT_TRUE(chain->addMediaObject(src));
    ASSERT_TRUE(chain->addMediaObject(sink));
    ASSERT_TRUE(chain->connectMediaObject(src, sink));
    ASSERT_TRUE(chain->start());
    auto fake = cat.last("PumpSrc");
    // The second argument keeps the pump running after the element's own stop, so it is the chain,
    // not a quiet source, that has to hold back the later frames.
    fake->startPump([] { return ytesting::makeVideoFrame(2, 2, 0); }, true);
    while (owner.frames.load() < 3) std::this_thread::yield();
    // At least three frames have arrived by now, so the stop meets a stream in full flow and not a
    // source that is still starting.
    chain->stop();
    // Set after stop has returned. Set any earlier, it would count callbacks that the stop is
    // still allowed to wait for.
    owner.stopped = true;
    // Waiting for 200 more frames gives a leak time to show. If the count is 1000 here, the check
    // is made once 1200 have been pumped.
    uint64_t at = fake->pumped();
    while (fake->pumped() < at + 200) std::this_thread::yield();  // the element keeps going
    EXPECT_EQ(owner.late.load(), 0) << "round " << round;
    chain->stop();  // again: nothing happens
    chain->release();
    chain->release();
    // The pump ignores the element's stop, so it has to be ended by hand before this round's owner
    // goes out of scope.
    fake->stopPump();
    // Two stops and two releases on the chain reached the element as one stop.
    EXPECT_EQ(fake->count("stop"), 1);
  }
}

// The chain's stop waits for callbacks in progress. Called from inside one, it must leave that one
// out of the wait, or the element's thread would hang on itself.
TEST(YmsChainContract, StopFromInsideACallbackDoesNotWaitForItself) {
  FakeElementCatalogue cat;
  cat.add(MEDIA_OBJ_SRC, "SelfStopSrc");
  struct Owner : IMediaChainObjectCallback {
    // Held here so that the callback can reach the chain. The chain in turn has only the plain
    // address of the owner, which must therefore outlive it.
    std::shared_ptr<IMediaChain> chain;
    std::atomic<int> errors{0};
    void onRunningError(IMediaObj*, int32_t) override {
      ++errors;
      chain->stop();
    }
  } owner;
  owner.chain = createMediaChain(&owner);
  auto src = createMediaSrc("SelfStopSrc");
  ASSERT_TRUE(owner.chain->addMediaObject(src));
  ASSERT_TRUE(owner.chain->start());
  auto fake = cat.last("SelfStopSrc");
  // Two errors are sent. The handler of the first stops the chain, and the second is then held
  // back, so the counter stays at 1.
  fake->emitRunningError(23);
  fake->emitRunningError(23);
  // A successful flush is also the proof that the element's thread came back out of the stop.
  ASSERT_TRUE(fake->flush());
  EXPECT_EQ(owner.errors.load(), 1) << "the second error comes after the stop";
  EXPECT_FALSE(owner.chain->isRunning());
  owner.chain->release();
  // Dropped while the owner is still whole. Left to the owner's destructor, the chain would be
  // torn down while its callback object is itself being destroyed.
  owner.chain.reset();
}

// Makes one step after another fail and then clears the failure. Add, connect and start are
// repeated on the same objects, which shows that a failed attempt does not leave the chain or the
// element unusable.
TEST(YmsChainContract, ScriptedFailuresEndTheStepThatMeetsThem) {
  FakeElementCatalogue cat;
  cat.add(MEDIA_OBJ_SRC, "FailSrc");
  cat.add(MEDIA_OBJ_FILTER, "FailFilter");
  cat.add(MEDIA_OBJ_SINK, "FailSink");
  SlotRecorder rec;
  auto chain = createMediaChain(&rec);
  auto src = createMediaSrc("FailSrc");
  auto filter = createMediaFilter("FailFilter");
  auto sink = createMediaSink("FailSink");
  auto fsrc = cat.last("FailSrc"), ffilter = cat.last("FailFilter"), fsink = cat.last("FailSink");

  // A refused element is not kept by the chain. Otherwise the second add would fail as a
  // duplicate.
  ffilter->refuseAdd(true);
  EXPECT_FALSE(chain->addMediaObject(filter));
  ffilter->refuseAdd(false);
  ASSERT_TRUE(chain->addMediaObject(filter));
  ASSERT_TRUE(chain->addMediaObject(src));
  ASSERT_TRUE(chain->addMediaObject(sink));

  // The failure is scripted on the upstream end. Its list of connections, checked below, names the
  // downstream element once: the failed attempt left no entry.
  fsrc->failConnect(true);
  EXPECT_FALSE(chain->connectMediaObject(src, filter));
  fsrc->failConnect(false);
  ASSERT_TRUE(chain->connectMediaObject(src, filter));
  ASSERT_TRUE(chain->connectMediaObject(filter, sink));
  EXPECT_EQ(fsrc->connections(), std::vector<std::string>{"FailFilter"});

  // One element refusing its settings makes the whole setup return false. The later start does not
  // depend on a setup having succeeded.
  ffilter->failSetup(true);
  EXPECT_FALSE(chain->setup(R"({"FailFilter":{"a":1}})"));
  ffilter->failSetup(false);

  // The source starts last, so by the time it fails the sink is already running and has to be
  // wound back.
  fsrc->failStart(true);
  EXPECT_FALSE(chain->start());
  EXPECT_FALSE(chain->isRunning());
  // Sinks start first; what started is stopped again, and the failure is reported.
  EXPECT_EQ(fsink->count("start"), 1);
  EXPECT_EQ(fsink->count("stop"), 1);
  EXPECT_EQ(ffilter->count("stop"), 1);
  // A single entry shows that the refused add, connect and setup are told by their return value
  // alone. A failed start is reported to the callback object as well, as slot 5.
  auto seen = rec.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 5);

  fsrc->failStart(false);
  EXPECT_TRUE(chain->start());
  EXPECT_TRUE(fsrc->running());
  chain->release();
  EXPECT_FALSE(fsrc->attached());
}

// Set-up members reach elements by name, class name or alias; others are ignored.
TEST(YmsChainContract, SetupReachesElementsByNameClassAndAlias) {
  // One setup key, with the kind and class of the element it should reach.
  struct Case {
    const char* key;
    MediaObjKind kind;
    const char* className;
  };
  // The relation is many to many: "VideoDecoder" reaches two decoder classes, and
  // QSVH264EncoderFilter answers to both "X264EncoderFilter" and "QsvH264Encoder". The last row
  // has key and class name equal, so the direct match is covered too.
  const Case cases[] = {
      {"VideoDecoder", MEDIA_OBJ_FILTER, "FFH264DecoderFilter"},
      {"VideoDecoder", MEDIA_OBJ_FILTER, "FFVideoDecoderFilter"},
      {"X264EncoderFilter", MEDIA_OBJ_FILTER, "X265EncoderFilter"},
      {"X264EncoderFilter", MEDIA_OBJ_FILTER, "QSVH264EncoderFilter"},
      {"WebrtcVideoSrc", MEDIA_OBJ_SRC, "WebrtcMVideoSrc"},
      {"YRtcMediaSink", MEDIA_OBJ_SINK, "MYRtcMediaSink"},
      {"PlayerSyncFilter", MEDIA_OBJ_FILTER, "NetEqSyncFilter"},
      {"QsvH264Encoder", MEDIA_OBJ_FILTER, "QSVH264EncoderFilter"},
      {"FFmpegMediaSink", MEDIA_OBJ_SINK, "FFMpegMediaSink"},
      {"AudioSrc", MEDIA_OBJ_SRC, "WebrtcAudioSrc"},
      {"VideoSrc", MEDIA_OBJ_SRC, "WebrtcVideoSrc"},
      {"RtmpMediaSink", MEDIA_OBJ_SINK, "RtmpMediaSink"},
  };
  for (const Case& c : cases) {
    // A fresh catalogue for each row, so its names are given back at the end of the pass and the
    // next row starts with the normal classes.
    FakeElementCatalogue cat;
    cat.add(c.kind, c.className);
    // An audio element of the same family must not take the video entries.
    cat.add(MEDIA_OBJ_FILTER, "OpusDecoderMediaFilter");
    cat.add(MEDIA_OBJ_FILTER, "AACEncoderFilter");
    auto chain = createMediaChain(nullptr);
    // The kind decides which factory is asked, because class names are registered separately for
    // sources, sinks and filters.
    std::shared_ptr<IMediaObj> obj = c.kind == MEDIA_OBJ_SRC    ? createMediaSrc(c.className)
                                     : c.kind == MEDIA_OBJ_SINK ? createMediaSink(c.className)
                                                                : createMediaFilter(c.className);
    auto opus = createMediaFilter("OpusDecoderMediaFilter");
    auto aac = createMediaFilter("AACEncoderFilter");
    ASSERT_TRUE(chain->addMediaObject(obj) && chain->addMediaObject(opus) && chain->addMediaObject(aac));
    // For the first row this gives
    // {"VideoDecoder":{"k":7},"NoSuchElement":{"x":1},"maxQueueFrameTime":1}. An unknown element
    // and a member that is a plain number must both be passed over without failing the setup.
    std::string json = std::string("{\"") + c.key + "\":{\"k\":7},\"NoSuchElement\":{\"x\":1},\"maxQueueFrameTime\":1}";
    ASSERT_TRUE(chain->setup(json)) << c.key;
    // The list must hold exactly one entry: the element got its own member once and nothing of the
    // others.
    EXPECT_EQ(cat.last(c.className)->setups(), std::vector<std::string>{"{\"k\":7}"}) << c.key << " " << c.className;
    EXPECT_TRUE(cat.last("OpusDecoderMediaFilter")->setups().empty()) << c.key;
    EXPECT_TRUE(cat.last("AACEncoderFilter")->setups().empty()) << c.key;
    chain->release();
  }
  // The name given with setName wins over the class name.
  FakeElementCatalogue cat;
  cat.add(MEDIA_OBJ_SRC, "WebrtcAudioSrc");
  auto chain = createMediaChain(nullptr);
  auto a = createMediaSrc("WebrtcAudioSrc");
  a->setName("recordAudioSrc");
  ASSERT_TRUE(chain->addMediaObject(a));
  // Both keys could fit this element. The given name takes it, so one setup with n = 1 arrives and
  // the entry under the class name is dropped.
  ASSERT_TRUE(chain->setup(R"({"recordAudioSrc":{"n":1},"WebrtcAudioSrc":{"n":2}})"));
  EXPECT_EQ(cat.last("WebrtcAudioSrc")->setups(), std::vector<std::string>{"{\"n\":1}"});
  chain->release();
}

TEST(YmsRegistry, UnknownClassesGiveInertElementsAndFakesGiveNamesBack) {
  // An unknown class yields an object, not null. Callers therefore have to ask isValid, since a
  // null check would pass.
  auto inert = createMediaSink("NoSuchSinkAnywhere");
  ASSERT_NE(inert, nullptr);
  EXPECT_FALSE(inert->isValid());
  EXPECT_FALSE(inert->start());
  auto chain = createMediaChain(nullptr);
  EXPECT_FALSE(chain->addMediaObject(inert));
  EXPECT_FALSE(chain->addMediaObject(nullptr));

  // Built-in elements and fakes share one interface, so the dynamic type tells which of them a
  // factory returned.
  auto isFake = [](const std::shared_ptr<IMediaObj>& o) { return dynamic_cast<FakeMediaObj*>(o.get()) != nullptr; };
  EXPECT_FALSE(isFake(createMediaSrc(kTestPatternSrc)));
  {
    FakeElementCatalogue outer;
    outer.add(MEDIA_OBJ_SRC, kTestPatternSrc);
    EXPECT_TRUE(isFake(createMediaSrc(kTestPatternSrc)));
    {
      // Catalogues for the same name stack: the innermost answers while it lives, and its end
      // uncovers the one below. The scripted 9 tells the inner fake from the outer one, which
      // answers 0.
      FakeElementCatalogue inner;
      inner.add(MEDIA_OBJ_SRC, kTestPatternSrc, [](FakeMediaObj& f) { f.setQueryValue(9); });
      EXPECT_EQ(createMediaSrc(kTestPatternSrc)->queryValue(), 9);
    }
    EXPECT_EQ(createMediaSrc(kTestPatternSrc)->queryValue(), 0) << "the outer fake is back";
    // The outer catalogue made the element of the isFake check and the one just above. The one
    // created while the inner catalogue was in force is not among them.
    EXPECT_EQ(outer.made(kTestPatternSrc).size(), 2u);
  }
  EXPECT_FALSE(isFake(createMediaSrc(kTestPatternSrc))) << "the built-in element is back";
  // The name is already taken by the built-in class, so registration is refused and the factory
  // given here, which would return null, does not come into use.
  EXPECT_FALSE(registerMediaObject(MEDIA_OBJ_SRC, kTestPatternSrc, [] { return nullptr; }))
      << "plain registration does not replace";
  EXPECT_FALSE(withdrawMediaObject(0));
}

TEST(YmsFrames, SideInformationFrameRoundTrip) {
  // The frame is a 14-byte header followed by the text, so three characters make 17 bytes. The
  // length word holds 5 because it counts the 2-byte text length as well as the text.
  auto f = makeMediaInfoFrame(0, reinterpret_cast<const uint8_t*>("abc"), 3);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->media_type, MEDIA_TYPE_DATA);
  EXPECT_EQ(f->sub_type, MEDIA_SUB_TYPE_SIDE_INFO);
  ASSERT_EQ(f->size, 17u);
  // Host (little-endian) order: 13, 0, 5 as 32-bit words, 3 as a 16-bit word, then the text.
  const uint8_t want[17] = {13, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 'a', 'b', 'c'};
  EXPECT_EQ(std::memcmp(f->data(), want, 17), 0);
  // Starts at -1 so that an id of 0 shows the reader really wrote it.
  int32_t id = -1;
  std::string msg;
  ASSERT_TRUE(readMediaInfoFrame(*f, &id, &msg));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(msg, "abc");
  YmsMediaInfoHeader h;
  // The header parser is given just the first 14 bytes: it reports the text length, 3, without
  // needing the text to be there.
  ASSERT_TRUE(YmsMediaInfo::parseMediaSideInfoHeader(f->data(), 14, &h));
  EXPECT_EQ(h.type, 13);
  EXPECT_EQ(h.length, 5u);
  EXPECT_EQ(h.msg.getLen(), 3);

  auto id9 = makeMediaInfoFrame(9, reinterpret_cast<const uint8_t*>("xy"), 2);
  ASSERT_TRUE(readMediaInfoFrame(*id9, &id, &msg));
  EXPECT_EQ(id, 9);
  EXPECT_EQ(msg, "xy");
  // Cut short, wrong kind, too long.
  id9->size = 15;
  // A complete frame with two characters is 16 bytes. With its size set to 15 the last one is
  // missing, and the reader refuses the frame instead of returning a shorter text.
  EXPECT_FALSE(readMediaInfoFrame(*id9, &id, &msg));
  auto video = ytesting::makeVideoFrame(2, 2, 1);
  EXPECT_FALSE(readMediaInfoFrame(*video, &id, &msg));
  std::vector<uint8_t> big(70000, 'x');
  // The text length is a 16-bit field that ends at 65535. A text of 70000 bytes gives null instead
  // of a frame with a wrapped length.
  EXPECT_EQ(makeMediaInfoFrame(1, big.data(), big.size()), nullptr);
}

TEST(YmsFrames, FrameFieldsConsumerFlagsAndProducer) {
  // Pins the numbers themselves, so that reordering the enumerations fails here.
  EXPECT_EQ(MEDIA_TYPE_CALL_AUDIO, 2);
  EXPECT_EQ(MEDIA_SUB_TYPE_PCM, 1);
  EXPECT_EQ(MEDIA_SUB_TYPE_AUDIO_ENCODED, 3);
  auto v = ytesting::makeVideoFrame(8, 4, 3, 40);
  v->bt709 = true;
  v->layer = 2;
  // Copying by value has to carry the flags and the plane layout. For 8 x 4 the luma rows are 8
  // bytes and the chroma rows 4, and the size is 8 * 4 * 3 / 2 = 48.
  MediaFrame copy = *v;
  EXPECT_TRUE(copy.bt709);
  EXPECT_EQ(copy.layer, 2);
  EXPECT_EQ(copy.strides[0], 8);
  EXPECT_EQ(copy.strides[1], 4);
  EXPECT_EQ(copy.size, 48u);

  ytesting::FakeAudioConsumer consumer(2, 44100, 5);
  EXPECT_FALSE(consumer._mute.load());
  EXPECT_FALSE(consumer._needRaw.load());
  consumer._mute = true;
  consumer._needRaw = true;
  // Flags set through the derived object are read back through the base. A second member of the
  // same name in the derived class would break this.
  AudioConsumer& base = consumer;
  EXPECT_TRUE(base._mute.load());
  EXPECT_TRUE(base._needRaw.load());
  EXPECT_EQ(base.channels(), 2);
  EXPECT_EQ(base.sampleRate(), 44100);
  EXPECT_EQ(base.level(), 5);

  ytesting::FakeAudioProducer producer(17);
  EXPECT_EQ(producer.getLevel(), 17);
  producer._volume = 0.25;
  EXPECT_DOUBLE_EQ(producer._volume.load(), 0.25);
  int seen = 0;
  // The same frame, with id 3, is produced before, during and after a callback is set. A sum of
  // exactly 3 shows that just the middle one was delivered.
  producer.produce(nullptr, v);  // no callback: nothing happens
  producer.setFrameCallback([&](IMediaObj*, const std::shared_ptr<MediaFrame>& f) { seen += static_cast<int>(f->id); });
  producer.produce(nullptr, v);
  producer.setFrameCallback(nullptr);
  producer.produce(nullptr, v);
  EXPECT_EQ(seen, 3);
}

TEST(YmsTestClockTest, DelayedPostsAndTimeStampsMoveOnlyWithTheClock) {
  // The hub must exist before GetYmsThread is used. The block below ends before the release, so
  // the clock and the consumer are gone while the hub is still there.
  YmsThreadInit();
  {
    YmsTestClock clock;
    YmsThreadConsumer consumer;
    YmsThread* hub = GetYmsThread();
    std::atomic<int> ran{0};
    const int64_t before = getTimestampMs();
    hub->postTask(hub->work, &consumer, [&] { ++ran; }, 120000);
    // Waits in real time, up to about 5 s, because the test clock stands still by itself. Whatever
    // was due earlier has run once the marker task has.
    auto drain = [&] {  // a task posted now runs after everything already due
      std::atomic<bool> done{false};
      hub->postTask(hub->work, &consumer, [&] { done = true; }, 0);
      for (int i = 0; i < 5000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(done.load());
    };
    clock.advanceMs(60000);
    // The two moves add up to 119999 ms, one short of the delay, so the task must still be
    // waiting.
    clock.advanceMs(59999);
    drain();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(getTimestampMs() - before, 119999);
    // Two milliseconds take the clock from 119999 to 120001, past the due time, which elapsedMs
    // confirms below.
    clock.advanceMs(2);
    drain();  // what fell due runs before anything posted after the move
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(clock.elapsedMs(), 120001);
    int64_t followed = 0;
    // A follower is told the size of each move while it is registered. It sees the first 5 ms and
    // not the second, so the sum stays at 5.
    int id = clock.addFollower([&](int64_t step) { followed += step; });
    clock.advanceMs(5);
    clock.removeFollower(id);
    clock.advanceMs(5);
    EXPECT_EQ(followed, 5);
    // Unhooked from the hub before it goes out of scope, since tasks were posted on its behalf.
    consumer.detachFromHub();
  }
  EXPECT_EQ(YmsTestClock::current(), nullptr);
  YmsThreadRelease();
}

}  // namespace
