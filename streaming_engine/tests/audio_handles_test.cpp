// The engine's audio handles over the core's stand-alone encoder and mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "yms_core/yms_audio_tools.h"
#include "yms_engine_audio_handles.h"
#include "yms_engine_parts.h"

using namespace yms;

namespace {

// The amplitude must stay within 32767 for the cast to 16 bits to hold.
std::vector<int16_t> tone(int samples, int amplitude) {
  std::vector<int16_t> v(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) v[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * std::sin(i * 0.05));
  return v;
}

unsigned char* bytes(std::vector<int16_t>& v) { return reinterpret_cast<unsigned char*>(v.data()); }

}  // namespace

TEST(AudioHandles, EncoderDeliversPacketsOfItsCodecAndAnswersTrue) {
  for (const char* name : {"handle-opus", "handle-aac"}) {
    SCOPED_TRACE(name);
    auto target = yms_core::audioTarget(name);
    std::unique_ptr<IYmsAudioEncoder> enc(YmsEnginePartsFactory().createAudioEncoder(name));
    auto pcm = tone(960, 8000);  // 20 ms at 48 kHz, mono
    // 960 mono samples of two bytes are 1920 bytes; 50 such blocks make the one second that the
    // timestamp check expects.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(enc->encode(bytes(pcm), 48000, 1, 1920));
    // The core refuses these; the handle still answers true.
    EXPECT_TRUE(enc->encode(nullptr, 48000, 1, 1920));
    // Three bytes do not make whole 16-bit samples.
    EXPECT_TRUE(enc->encode(bytes(pcm), 48000, 1, 3));
    enc->stop();
    auto frames = target->frames();
    // A loose lower bound, since the two codecs cut the same second into packets of different
    // length.
    ASSERT_GT(frames.size(), 20u);
    for (auto& f : frames) EXPECT_EQ(f->sub_type, yms_core::MEDIA_SUB_TYPE_AUDIO_ENCODED);
    EXPECT_NEAR(static_cast<double>(frames.back()->timestamp), 1000.0, 60.0);  // one second of sound in
    yms_core::releaseAudioTarget(name);
  }
}

// Two mixers share one target: calls with the same timestamp are added into one block, each scaled
// by the value given at creation.
TEST(AudioHandles, MixerPassesItsCreationValueLast) {
  auto target = yms_core::audioTarget("handle-mix");
  std::unique_ptr<IYmsAudioMixer> half(YmsEnginePartsFactory().createAudioMixer("handle-mix", 50));
  std::unique_ptr<IYmsAudioMixer> full(YmsEnginePartsFactory().createAudioMixer("handle-mix", 100));
  auto a = tone(480, 10000), b = tone(480, 10000);
  EXPECT_TRUE(half->mix(bytes(a), 48000, 1, 960, 40));
  EXPECT_TRUE(full->mix(bytes(b), 48000, 1, 960, 40));
  EXPECT_TRUE(full->mix(bytes(b), 48000, 1, 960, 20));
  // The refused call must leave the block as it was, which the sample check below would show.
  EXPECT_FALSE(full->mix(bytes(b), 48000, 2, 960, 40));  // another format for the same block
  auto frames = target->frames();
  ASSERT_EQ(frames.size(), 2u);
  // The block stamped 20 comes out first although it was passed after those stamped 40.
  EXPECT_EQ(frames[0]->timestamp, 20);
  const auto* mixed = reinterpret_cast<const int16_t*>(frames[1]->data());
  // Half of a plus all of b: a peak of 10000 gives 5000 + 10000 = 15000. The tolerance of 1 allows
  // for rounding.
  for (size_t i = 0; i < 480; i += 37) EXPECT_NEAR(mixed[i], a[i] / 2 + b[i], 1) << i;
  yms_core::releaseAudioTarget("handle-mix");
}
