// The push elements on their own: capture pacing and conversion, the
// interleaver, the encoders' key frames and the PCM blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "push_chain.h"
#include "yms_core/yms_pull_elements.h"
#include "yms_core/yms_record_elements.h"
#include "yms_core/yms_test_clock.h"

namespace {

using namespace yms_core;
using namespace pushtest;

// Sets the element up and starts it before linking the collector, so the result can be fed at
// once. The checks are EXPECT, not ASSERT, so a failed step is recorded, with the settings text
// when it is setup, and the object still comes back; the test then goes on with an element that
// may not be running.
std::shared_ptr<IMediaObj> started(std::shared_ptr<IMediaObj> o, const std::string& setup,
                                   const std::shared_ptr<Collect>& out) {
  EXPECT_TRUE(o->setup(setup)) << setup;
  EXPECT_TRUE(o->start());
  o->connectTo(out);
  return o;
}

// NAL unit types of an Annex B access unit.
std::vector<int> nalTypes(const MediaFrame& f, bool hevc) {
  std::vector<int> t;
  const uint8_t* p = f.data();
  // A four-byte start code is found too, through its last three bytes. Writing the bound as i + 3
  // < size keeps the header byte in range and, unlike size - 3, does not wrap for a frame under
  // three bytes. The type sits in the low five bits for H.264 (0x65 gives 5) and in bits 1 to 6
  // for HEVC (0x26 gives 19).
  for (size_t i = 0; i + 3 < f.size; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) t.push_back(hevc ? (p[i + 3] >> 1) & 0x3F : p[i + 3] & 0x1F);
  return t;
}

TEST(PushCapture, VideoIsPacedScaledAndBlackWhenMuted) {
  // Time moves only where the test advances this clock, so the pacing checked below does not
  // depend on how fast the machine runs.
  YmsTestClock clock;
  auto out = std::make_shared<Collect>();
  auto src = started(createMediaSrc(kWebrtcVideoSrc), R"({"width":640,"height":480,"fps":20})", out);
  VideoConsumer* in = src->getVideoConsumer();
  ASSERT_NE(in, nullptr);
  // 60 pictures a second for two seconds: 20 a second leave, at the set size.
  for (int i = 0; i < 120; ++i) {
    in->onVideoFrame(picture(320, 240, i));
    // Steps of 16, 16 and 18 ms add up to 50 ms for three pictures, exactly 60 a second; 120 of
    // them cover 2000 ms, which at 20 a second gives the 40 frames expected.
    clock.advanceMs(i % 3 == 2 ? 18 : 16);
  }
  auto frames = out->got();
  EXPECT_NEAR(static_cast<double>(frames.size()), 40.0, 2.0);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0]->width, 640);
  EXPECT_EQ(frames[0]->height, 480);
  EXPECT_EQ(frames[0]->size, 640u * 480u * 3 / 2);
  // Frames are 50 ms apart on average, but each can only leave when an input arrives, so single
  // gaps vary. The shortest two input steps make 32 ms and one step is at most 18, so this bound
  // proves that no two neighbouring inputs both left.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i]->timestamp - frames[i - 1]->timestamp, 32);

  in->_mute = true;
  // 100 ms is twice the frame interval at 20 a second, so pacing cannot be what holds the next
  // picture back.
  clock.advanceMs(100);
  in->onVideoFrame(picture(320, 240, 7));
  frames = out->got();
  const MediaFrame& black = *frames.back();
  // Black in limited-range YUV is luma 16 with neutral chroma 128. The first chroma plane starts
  // right after the 640 * 480 luma bytes.
  EXPECT_EQ(black.data()[0], 16);
  EXPECT_EQ(black.data()[640 * 480], 128);
  src->pause(true);
  clock.advanceMs(100);
  in->onVideoFrame(picture(320, 240, 8));
  // The list still holds the count from before the pause, while the clock has moved far enough for
  // another frame to be due; equal counts therefore mean that the pause stopped it.
  EXPECT_EQ(out->got().size(), frames.size()) << "held back while paused";
  // Bad sizes are refused at setup.
  for (const char* bad : {R"({"width":641,"height":480,"fps":20})", R"({"width":640,"height":480,"fps":0})"})
    EXPECT_FALSE(createMediaSrc(kWebrtcVideoSrc)->setup(bad)) << bad;
}

// A packed picture already at the size the source sends (its set size, or
// with 0 x 0 the incoming size, a preview's) goes on over the same bytes,
// with a time and timing record of its own. The source still copies when it
// must change them: muted (black), an odd size (cut to even), padded rows,
// another size; a frame holding fewer bytes than its planes span is dropped.
TEST(PushCapture, PicturesAtTheSizeSentGoOnWithoutACopy) {
  YmsTestClock clock;
  {
    auto out = std::make_shared<Collect>();
    auto src = started(createMediaSrc(kWebrtcVideoSrc), R"({"width":64,"height":48,"fps":20})", out);
    auto same = picture(64, 48, 4), other = picture(32, 24, 5);
    clock.advanceMs(1000);
    src->getVideoConsumer()->onVideoFrame(same);
    clock.advanceMs(100);
    src->getVideoConsumer()->onVideoFrame(other);
    auto frames = out->got();
    ASSERT_EQ(frames.size(), 2u);
    // Equal addresses are the proof that nothing was copied; equal contents would not show it. The
    // scaled picture after it needs bytes of its own, so it refers to no shared buffer.
    EXPECT_EQ(frames[0]->data(), same->data());
    EXPECT_EQ(frames[1]->shared, nullptr);
    EXPECT_EQ(frames[1]->width, 64);
  }
  auto out = std::make_shared<Collect>();
  auto src = started(createMediaSrc(kWebrtcVideoSrc), R"({"width":0,"height":0,"fps":20})", out);
  VideoConsumer* in = src->getVideoConsumer();
  auto pic = picture(64, 48, 1);
  // The stride, time stamp and timing record are filled in by hand so that the checks can tell
  // what is carried over to the outgoing frame (the stride) from what is replaced there (the time
  // and the record), and that the input keeps its own time.
  pic->strides[0] = 64;
  pic->timestamp = 5;
  pic->detail = std::make_shared<MediaFrameDetail>();
  // A snapshot of the input, compared after the muted picture. Since frames may share these bytes,
  // blackening them in place would also change the caller's picture and the frame already sent.
  const std::vector<uint8_t> bytes(pic->data(), pic->data() + pic->size);
  clock.advanceMs(1000);
  in->onVideoFrame(pic);
  auto frames = out->got();
  ASSERT_EQ(frames.size(), 1u);
  const MediaFrame& shown = *frames[0];
  EXPECT_EQ(shown.data(), pic->data()) << "the bytes are not copied";
  EXPECT_EQ(shown.readable(), pic->size);
  EXPECT_EQ(shown.width, 64);
  EXPECT_EQ(shown.height, 48);
  EXPECT_EQ(shown.strides[0], 64);
  EXPECT_EQ(shown.strides[1], 0);
  EXPECT_NE(shown.timestamp, 5);
  EXPECT_EQ(shown.detail, nullptr) << "the timing record is the preview's own";
  EXPECT_EQ(pic->timestamp, 5);

  in->_mute = true;
  clock.advanceMs(100);
  in->onVideoFrame(pic);
  in->_mute = false;
  frames = out->got();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_NE(frames[1]->data(), pic->data());
  EXPECT_EQ(frames[1]->data()[0], 16);
  EXPECT_EQ(std::vector<uint8_t>(pic->data(), pic->data() + pic->size), bytes) << "the input is left as it was";

  clock.advanceMs(100);
  auto odd = picture(66, 50, 2);
  // The buffer is laid out for 66 x 50 but declared as 65 x 49, with the stride giving the real
  // row length. Cutting each side down to even gives 64 x 48, which needs a new, tighter buffer.
  odd->width = 65;
  odd->height = 49;
  odd->strides[0] = 66;
  in->onVideoFrame(odd);
  frames = out->got();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2]->width, 64);
  EXPECT_EQ(frames[2]->height, 48);
  EXPECT_EQ(frames[2]->shared, nullptr);

  auto padded = picture(64, 48, 6);
  padded->width = 62;
  // Rows are 64 bytes apart but only 62 are picture. The copy packs them, so its second row starts
  // at byte 62 where the input's starts at byte 64.
  padded->strides[0] = 64;
  clock.advanceMs(100);
  in->onVideoFrame(padded);
  frames = out->got();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[3]->shared, nullptr);
  EXPECT_EQ(frames[3]->data()[0], padded->data()[0]);
  EXPECT_EQ(frames[3]->data()[62], padded->data()[64]) << "the second row, without the padding";

  auto shortFrame = picture(64, 48, 3);
  // A 64 x 48 picture needs 64 * 48 * 3 / 2 = 4608 bytes. One byte less is enough for it to be
  // dropped, since handing it on or copying it would read past its end.
  shortFrame->size -= 1;
  clock.advanceMs(100);
  in->onVideoFrame(shortFrame);
  EXPECT_EQ(out->got().size(), 4u) << "a frame shorter than its planes is dropped";
}

TEST(PushCapture, SoundIsConvertedAndReblocked) {
  auto out = std::make_shared<Collect>();
  auto pcm = std::make_shared<Collect>();
  auto src = started(createMediaSrc(kWebrtcAudioSrc), R"({"sampleRate":48000,"channel":2,"streamName":"s"})", out);
  auto blocks = started(createMediaFilter(kPCMStandardMediaFilter), R"({"outMs":20})", pcm);
  AudioConsumer* in = src->getAudioConsumer();
  EXPECT_EQ(in->channels(), 2);
  EXPECT_EQ(in->sampleRate(), 48000);
  // The phase is carried from block to block, so the tone continues without a jump where two
  // blocks meet.
  int64_t phase = 0;
  for (int i = 0; i < 50; ++i) {
    auto f = tone(44100, 1, &phase);  // 20 ms blocks of 882 samples
    in->onAudioFrame(f);
  }
  auto frames = out->got();
  // 882 samples at 44100 Hz become 960 at 48000 Hz, so 50 blocks make about 48000 samples. One
  // frame fewer and 100 samples either way are allowed for what the conversion may hold back.
  ASSERT_GE(frames.size(), 49u);
  size_t samples = 0;
  for (auto& f : frames) {
    EXPECT_EQ(f->channels, 2);
    EXPECT_EQ(f->sample_rate, 48000);
    // Four bytes are one stereo sample: two channels of 16 bits.
    samples += f->size / 4;
    // The source is linked only to its collector, so the test itself passes each frame to the
    // block filter.
    blocks->inputFrame(f);
  }
  EXPECT_NEAR(static_cast<double>(samples), 48000.0, 100.0) << "one second of sound";
  // Whole 20 ms blocks of 960 stereo samples.
  auto b = pcm->got();
  ASSERT_GE(b.size(), 48u);
  for (auto& f : b) EXPECT_EQ(f->size, 960u * 4);
  // The tone keeps coming in while muted, so the zero bytes found below must come from the source
  // and not from a quiet input.
  in->_mute = true;
  in->onAudioFrame(tone(44100, 1, &phase));
  auto last = out->got().back();
  for (size_t i = 0; i < last->size; ++i) ASSERT_EQ(last->data()[i], 0) << "silence while muted";
}

TEST(PushInterleave, EncodedFramesLeaveInTimeOrderWithinTheBound) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int64_t>> in;  // (media type, time stamp)
    std::vector<int64_t> out;                  // time stamps out, in order, after the last input
  };
  // A frame leaves once the other kind has caught up with it: in the first case video 100 stays
  // because the newest sound is 60. With sound alone, 0 and 500 leave because they are over a
  // second older than 1600, while 1001 is only 599 ms older and stays. In the last case the type 4
  // frame passes the video frame still held at 0.
  const Case cases[] = {
      {"interleaved by time", {{3, 0}, {3, 50}, {1, 10}, {1, 30}, {1, 60}, {3, 100}}, {0, 10, 30, 50, 60}},
      {"sound alone waits no longer than the bound", {{1, 0}, {1, 500}, {1, 1001}, {1, 1600}}, {0, 500}},
      {"side information passes at once", {{3, 0}, {4, 5}}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = std::make_shared<Collect>();
    auto f = started(createMediaFilter(kAVEncSyncMediaFilter), "1", out);
    for (auto& x : c.in) {
      auto frame = lendMediaFrame(4);
      frame->media_type = x.first;
      frame->timestamp = x.second;
      f->inputFrame(frame);
    }
    // The filter is not stopped before this, so frames it still holds are missing from the list;
    // the expected lists rely on that.
    std::vector<int64_t> ts;
    for (auto& o : out->got()) ts.push_back(o->timestamp);
    EXPECT_EQ(ts, c.out);
  }
}

TEST(PushEncoders, KeyFramesEveryGopAndOnRequest) {
  struct Case {
    const char* element;
    bool hevc;
  };
  for (const Case& c : {Case{kX264EncoderFilter, false}, Case{kQSVH264EncoderFilter, false},
                        Case{kFFH264EncoderFilter, false}, Case{kX265EncoderFilter, true}}) {
    SCOPED_TRACE(c.element);
    auto out = std::make_shared<Collect>();
    // The same settings go to all four encoders under the X264EncoderFilter key, whichever element
    // is being tested.
    auto enc = started(createMediaFilter(c.element),
                       R"({"X264EncoderFilter":{"width":320,"height":240,"fps":20,"gop":10,"bitrate":300,)"
                       R"("preset":"ultrafast","tune":"zerolatency","rateControl":"ABR","roiX":0,"roiY":0,"roiW":64,"roiH":64}})",
                       out);
    for (int i = 0; i < 30; ++i) {
      // Picture 14 is no multiple of the gop of 10 and the request comes just before it is fed, so
      // a key frame there answers the request.
      if (i == 14) enc->command("", kCommandKeyFrame, "");
      auto p = picture(320, 240, i);
      p->timestamp = 1000 + i * 50;
      enc->inputFrame(p);
    }
    enc->stop();
    auto frames = out->got();
    ASSERT_GE(frames.size(), 25u);
    // These are positions in the output, not picture numbers. Finding 14 here means picture 14
    // only as long as no earlier picture is missing from the output.
    std::vector<int> keys;
    const int idr = c.hevc ? 19 : 5;  // IDR_W_RADL / IDR (HEVC also IDR_N_LP and CRA)
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i]->sub_type, c.hevc ? MEDIA_SUB_TYPE_HEVC : MEDIA_SUB_TYPE_H264);
      auto t = nalTypes(*frames[i], c.hevc);
      if (std::find(t.begin(), t.end(), idr) != t.end() || (c.hevc && std::any_of(t.begin(), t.end(), [](int x) { return x == 20 || x == 21; })))
        keys.push_back(static_cast<int>(i));
    }
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], 0);
    EXPECT_NE(std::find(keys.begin(), keys.end(), 14), keys.end()) << "the requested key frame";
    EXPECT_EQ(frames[0]->timestamp, 1000);
  }
  // Settings the encoder cannot take are refused.
  EXPECT_FALSE(createMediaFilter(kX264EncoderFilter)->setup(R"({"rateControl":"XYZ"})"));
  // Chroma planes have half the picture's width, so an odd width such as 321 has to be refused.
  EXPECT_FALSE(createMediaFilter(kX264EncoderFilter)->setup(R"({"width":321})"));
}

// The layered source hands every picture on three times, full, half and
// quarter size, tagged 0, 1, 2, all black while muted.
TEST(PushSimulcast, LayeredSourceScalesEachPictureThreeWays) {
  YmsTestClock clock;
  auto out = std::make_shared<Collect>();
  // The settings are nested under a WebrtcVideoSrc key here, while encodeLayers passes the same
  // fields flat; the source must take both forms.
  auto src = started(createMediaSrc(kWebrtcMVideoSrc), R"({"WebrtcVideoSrc":{"width":1280,"height":720,"fps":20}})", out);
  VideoConsumer* in = src->getVideoConsumer();
  ASSERT_NE(in, nullptr);
  in->onVideoFrame(picture(640, 480, 1));
  clock.advanceMs(50);
  in->_mute = true;
  in->onVideoFrame(picture(640, 480, 2));
  auto frames = out->got();
  ASSERT_EQ(frames.size(), 6u);
  const int sizes[3][2] = {{1280, 720}, {640, 360}, {320, 180}};
  for (size_t i = 0; i < frames.size(); ++i) {
    const MediaFrame& f = *frames[i];
    // This relies on the three sizes of a picture leaving together, largest first. Frames 0 to 2
    // are then the first picture and 3 to 5 the muted one, and i - i % 3 is the first frame of a
    // group (5 gives 3), whose time stamp the other two must share.
    const int layer = static_cast<int>(i % 3);
    SCOPED_TRACE(i);
    EXPECT_EQ(f.layer, layer);
    EXPECT_EQ(f.width, sizes[layer][0]);
    EXPECT_EQ(f.height, sizes[layer][1]);
    EXPECT_EQ(f.size, static_cast<size_t>(f.width * f.height * 3 / 2));
    EXPECT_EQ(f.timestamp, frames[i - i % 3]->timestamp);
    if (i >= 3) {
      EXPECT_EQ(f.data()[0], 16);
      EXPECT_EQ(f.data()[f.width * f.height], 128);
    }
  }
  // The quarter picture is the full one scaled: a gradient, not a copy of the corner.
  EXPECT_NE(frames[2]->data()[319], frames[0]->data()[319]);
}

// Pictures of the layered source through the layered encoder, one gop.
std::vector<std::shared_ptr<MediaFrame>> encodeLayers(const std::string& encoderSetup, int pictures,
                                                      const std::function<void(IMediaObj&, int)>& before = nullptr) {
  YmsTestClock clock;
  auto out = std::make_shared<Collect>();
  auto enc = createMediaFilter(kVideoEncoderFilter);
  // The extra text is pasted in right after "fps":20, so it must be empty or start with a comma.
  // The gop of 100 is longer than any run here, so key frames after the first have to be asked
  // for.
  EXPECT_TRUE(enc->setup(R"({"X264EncoderFilter":{"rateControl":"VBR","preset":"ultrafast","tune":"zerolatency",)"
                         R"("bitrate":800,"bufferSize":800,"crf":25,"gop":100,"fps":20)" +
                         encoderSetup + "}}"));
  EXPECT_TRUE(enc->start());
  enc->connectTo(out);
  auto src = createMediaSrc(kWebrtcMVideoSrc);
  EXPECT_TRUE(src->setup(R"({"width":640,"height":360,"fps":20})"));
  EXPECT_TRUE(src->start());
  src->connectTo(enc);
  for (int i = 0; i < pictures; ++i) {
    // Runs before picture i enters the source, so a command given here can already apply to that
    // picture.
    if (before) before(*enc, i);
    src->getVideoConsumer()->onVideoFrame(picture(640, 360, i));
    clock.advanceMs(50);
  }
  enc->stop();
  return out->got();
}

TEST(PushSimulcast, LayeredEncoderSendsTheChosenLayers) {
  struct Case {
    const char* name;
    const char* flags;
    std::vector<int> layers;
  };
  // Layers 0, 1 and 2 are ultra, high and standard. Naming none selects all of them, while naming
  // some leaves out the rest.
  const Case cases[] = {
      {"no flag: every layer", "", {0, 1, 2}},
      {"ultra alone", R"(,"definition_ultra":true)", {0}},
      {"high and standard", R"(,"definition_high":true,"definition_standard":true,"definition_ultra":false)", {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = encodeLayers(c.flags, 4);
    std::vector<int> seen;
    for (auto& f : frames) {
      EXPECT_EQ(f->sub_type, MEDIA_SUB_TYPE_H264);
      // Each layer halves the one before: 640 x 360, 320 x 180, 160 x 90.
      EXPECT_EQ(f->width, 640 >> f->layer);
      EXPECT_EQ(f->height, 360 >> f->layer);
      if (std::find(seen.begin(), seen.end(), f->layer) == seen.end()) seen.push_back(f->layer);
    }
    // Only which layers appear matters, not which came first, so the list is sorted before
    // comparing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, c.layers);
    EXPECT_GE(frames.size(), 3 * c.layers.size());  // x264 may hold one picture back
  }
  // A layer's own values reach its encoder: the same pictures at crf 10 and 45.
  auto bytesOfHigh = [](int crf) {
    size_t n = 0;
    // Only the high layer gets its own values, and only its bytes are summed. Its keys are written
    // rate_control and buffer_size, where the shared settings use rateControl and bufferSize.
    for (auto& f : encodeLayers(R"(,"high_encode_info":{"rate_control":"CRF","preset":"ultrafast","tune":"fastdecode",)"
                                R"("bitrate":512,"buffer_size":1024,"crf":)" +
                                    std::to_string(crf) + R"(,"aq_strength":1.4})",
                                6))
      if (f->layer == 1) n += f->size;
    return n;
  };
  // A lower crf means finer quantising and more bytes. The factor of three is wide enough that a
  // setting which never reached the encoder, giving equal sizes, cannot pass.
  EXPECT_GT(bytesOfHigh(10), 3 * bytesOfHigh(45));
  EXPECT_FALSE(createMediaFilter(kVideoEncoderFilter)
                   ->setup(R"({"X264EncoderFilter":{"ultra_encode_info":{"rate_control":"XYZ"}}})"));
}

TEST(PushSimulcast, KeyFrameRequestReachesOneLayer) {
  // Picture 3 of layer 1 only is asked to be a key frame.
  auto frames = encodeLayers("", 6, [](IMediaObj& enc, int i) {
    if (i == 3) enc.command("", kCommandKeyFrame, R"({"event":"keyFrameRequest","layer":1})");
  });
  // Frames of the three layers arrive mixed, so each layer counts its own; the position is noted
  // before the count goes up and so starts at 0.
  std::vector<int> index(3, 0);
  std::vector<std::vector<int>> keys(3);
  for (auto& f : frames) {
    auto t = nalTypes(*f, false);
    if (std::find(t.begin(), t.end(), 5) != t.end()) keys[f->layer].push_back(index[f->layer]);
    ++index[f->layer];
  }
  EXPECT_EQ(keys[0], std::vector<int>{0});
  EXPECT_EQ(keys[1], (std::vector<int>{0, 3}));
  EXPECT_EQ(keys[2], std::vector<int>{0});
}

// Opus out of PCM at any rate: packets of 20 ms on the input's clock (a gap in
// the input shows as the same gap in the packets), decoding back to the tone.
TEST(PushEncoders, OpusPacketsFollowTheInputClockAndDecodeToTheTone) {
  struct Case {
    int rate, channels, kind;
    // Opus has no 44100 Hz mode, so that input is converted to 48000; 16000 and 48000 are Opus
    // rates and stay as they are.
    int codedRate;
  };
  const Case cases[] = {
      {44100, 2, MEDIA_TYPE_AUDIO, 48000},
      {16000, 1, MEDIA_TYPE_AUDIO, 16000},
      {48000, 1, MEDIA_TYPE_CALL_AUDIO, 48000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz x" + std::to_string(c.channels));
    auto out = std::make_shared<Collect>();
    auto enc = started(createMediaFilter(kOpusEncoderMediaFilter), R"({"OpusEncoderMediaFilter":{"bitrate":48}})", out);
    int64_t phase = 0;
    auto feed = [&](int64_t ts) {
      auto f = tone(c.rate, c.channels, &phase);
      f->media_type = c.kind;
      f->timestamp = ts;
      enc->inputFrame(f);
    };
    for (int i = 0; i < 50; ++i) feed(1000 + 20 * i);
    // The first run ends at 1980 and would go on at 2000, so starting at 5000 leaves 3000 ms
    // without sound.
    for (int i = 0; i < 25; ++i) feed(5000 + 20 * i);  // the source stalled for three seconds
    auto frames = out->got();
    ASSERT_GE(frames.size(), 70u);
    EXPECT_EQ(frames[0]->timestamp, 1000);
    size_t beforeGap = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      const MediaFrame& f = *frames[i];
      EXPECT_EQ(f.media_type, c.kind);
      EXPECT_EQ(f.sub_type, MEDIA_SUB_TYPE_AUDIO_ENCODED);
      EXPECT_EQ(f.sample_rate, c.codedRate);
      EXPECT_EQ(f.channels, c.channels);
      ASSERT_GT(f.size, 2u);
      if (i == 0) continue;
      // Packets normally follow each other by 20 ms. Across the stall the step is 3020 from 1980
      // to 5000, or about 3000 when left-over sound goes out first, stamped shortly before 5000.
      const int64_t step = f.timestamp - frames[i - 1]->timestamp;
      if (step == 20) continue;
      // The sound held when the gap came is stamped just before the new sound.
      EXPECT_EQ(beforeGap, 0u) << "one gap only, at packet " << i << " " << step;
      EXPECT_NEAR(static_cast<double>(step), 3000.0, 40.0) << "the gap kept";
      EXPECT_NEAR(static_cast<double>(f.timestamp), 5000.0, 25.0);
      // Zero stands for no gap seen yet, which works because packet 0 is skipped. The index of the
      // first packet after the gap is also the number of packets before it, about 50 for one
      // second, and only those are decoded below.
      beforeGap = i;
    }
    ASSERT_NEAR(static_cast<double>(beforeGap), 50.0, 1.0);
    // Through the core's decoder: the 440 Hz tone, in every channel.
    auto pcm = std::make_shared<Collect>();
    auto dec = started(createMediaFilter(kOpusDecoderMediaFilter),
                       R"({"OpusDecoderMediaFilter":{"channels":)" + std::to_string(c.channels) + "}}", pcm);
    for (size_t i = 0; i < beforeGap; ++i) {
      frames[i]->id = static_cast<int64_t>(i);
      dec->inputFrame(frames[i]);
    }
    std::vector<int16_t> left;
    for (auto& f : pcm->got()) {
      auto* s = reinterpret_cast<const int16_t*>(f->data());
      // Samples of the channels alternate, so stepping by the channel count picks out the first
      // channel.
      for (size_t k = 0; k < f->size / 2; k += static_cast<size_t>(c.channels)) left.push_back(s[k]);
    }
    ASSERT_GE(left.size(), 40000u);
    // The last half second, past the encoder's start-up.
    const size_t from = left.size() - 24000;
    // 24000 samples are half a second at 48000 Hz, the rate the decoded sound is measured at even
    // where it was coded at 16000. The check for 40000 samples above also keeps the subtraction
    // from wrapping.
    int crossings = 0;
    double energy = 0;
    for (size_t k = from; k < left.size(); ++k) {
      energy += static_cast<double>(left[k]) * left[k];
      if (k > from && (left[k - 1] < 0) != (left[k] < 0)) ++crossings;
    }
    // 440 periods a second over half a second are 220 periods, with two sign changes each.
    EXPECT_NEAR(crossings, 440, 20) << "two crossings a period, half a second";
    // A sine with a peak of 8000 has a root mean square of about 5657, so 3000 leaves room for
    // coding loss but fails on near silence.
    EXPECT_GT(std::sqrt(energy / 24000), 3000.0) << "the tone's level (8000 peak)";
  }
  EXPECT_FALSE(createMediaFilter(kOpusEncoderMediaFilter)->setup(R"({"OpusEncoderMediaFilter":{"bitrate":3}})"));
}

}  // namespace
