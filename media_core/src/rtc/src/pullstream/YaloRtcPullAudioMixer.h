// The audio conference mixer of the pull streams: every 10 ms it asks its
// participants for their decoded audio, picks at most three of them (voice
// activity first, then energy), fades newcomers in and dropped speakers out,
// adds the anonymous participants, and limits the sum with the audio
// processing's gain control before it hands the mix to its output receiver.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "VideoFrame.h"
#include "VideoFrameImpl.h"
#include "modules/include/module.h"

namespace webrtc {
class AudioFrame;
class AudioProcessing;
class Clock;
}  // namespace webrtc

namespace yrtc {

// A source of audio for the mixer. Every call comes from the mixing cycle,
// under the mixer's callback lock.
class YaloMixerParticipant {
public:
    enum AudioFrameInfo { kNormal = 0, kMuted = 1, kError = 2 };

    YaloMixerParticipant();
    // Fills |frame| with the next 10 ms; -1 when there is nothing.
    virtual int32_t GetAudioFrame(int32_t id, yalo::AudioFrame* frame) = 0;
    // kError when GetAudioFrame fails, else kNormal.
    virtual AudioFrameInfo GetAudioFrameWithMuted(int32_t id, yalo::AudioFrame* frame);
    // The sample rate the participant needs.
    virtual int32_t NeededFrequency(int32_t id) const = 0;
    virtual ~YaloMixerParticipant();

    YaloMixerParticipant(const YaloMixerParticipant&) = delete;
    YaloMixerParticipant& operator=(const YaloMixerParticipant&) = delete;

    // Whether it was mixed in the last cycle (mixer only).
    bool wasMixed() const { return mixHistory_; }
    void setMixed(bool mixed) { mixHistory_ = mixed; }

private:
    bool mixHistory_ = false;
};

// Receives the mix of every cycle. The frame is the mixer's and valid only
// during the call.
class YaloAudioMixerOutputReceiver {
public:
    virtual void NewMixedAudio(int32_t id, const yalo::AudioFrame& generalAudioFrame,
                               const yalo::AudioFrame** uniqueAudioFrames, uint32_t size) = 0;

protected:
    virtual ~YaloAudioMixerOutputReceiver() = default;
};

class YaloAudioConferenceMixer : public webrtc::Module {
public:
    enum { kMaximumAmountOfMixedParticipants = 3 };
    enum Frequency { kNbInHz = 8000, kWbInHz = 16000, kSwbInHz = 32000, kFbInHz = 48000, kLowestPossible = -1,
                     kDefaultFrequency = kWbInHz };

    int64_t TimeUntilNextProcess() override = 0;
    void Process() override = 0;
    ~YaloAudioConferenceMixer() override = default;

    virtual int32_t RegisterMixedStreamCallback(YaloAudioMixerOutputReceiver* receiver) = 0;
    virtual int32_t UnRegisterMixedStreamCallback() = 0;
    virtual int32_t SetMixabilityStatus(YaloMixerParticipant* participant, bool mixable) = 0;
    virtual bool MixabilityStatus(const YaloMixerParticipant& participant) const = 0;
    virtual int32_t SetAnonymousMixabilityStatus(YaloMixerParticipant* participant, bool anonymous) = 0;
    virtual bool AnonymousMixabilityStatus(const YaloMixerParticipant& participant) const = 0;
    virtual int32_t SetMinimumMixingFrequency(Frequency freq) = 0;
};

// Hands out the mixer's frames and takes them back; frames are kept for
// reuse, so a steady cycle allocates none. Any thread.
class AudioFramePool {
public:
    // Idle frames beyond this are freed when given back.
    static constexpr size_t kMaxIdle = 64;

    AudioFramePool() = default;
    ~AudioFramePool();
    AudioFramePool(const AudioFramePool&) = delete;
    AudioFramePool& operator=(const AudioFramePool&) = delete;

    // 0 and a frame, or -1 when none can be had.
    int32_t PopMemory(yalo::AudioFrameImpl*& frame);
    int32_t PushMemory(yalo::AudioFrameImpl*& frame);
    size_t created() const;
    size_t idle() const;

private:
    mutable std::mutex mutex_;
    std::vector<yalo::AudioFrameImpl*> free_;
    size_t created_ = 0;
};

// Counts whole periods of a monotonic clock: the mixer claims one per cycle,
// and periods that passed without a cycle are owed.
class TimeScheduler {
public:
    // |clock| null: the process clock.
    explicit TimeScheduler(int64_t periodMs, webrtc::Clock* clock = nullptr);
    // 0 on success.
    int32_t UpdateScheduler();
    // Milliseconds to the next period (0 while periods are owed); 0 on success.
    int32_t TimeToNextUpdate(int64_t& updateTimeInMs) const;

private:
    webrtc::Clock* const clock_;
    bool isStarted_ = false;
    int64_t lastPeriodMarkMs_ = 0;
    const int64_t periodMs_;
    int64_t missedPeriods_ = 0;
};

class YaloAudioConferenceMixerImpl : public YaloAudioConferenceMixer {
public:
    enum { kProcessPeriodicityInMs = 10 };
    static constexpr int kRampLength = 80;

    // A mixer, or null when it cannot be initialised. |clock| drives the
    // 10 ms scheduler (null: the process clock).
    static YaloAudioConferenceMixerImpl* Create(int id, webrtc::Clock* clock = nullptr);
    ~YaloAudioConferenceMixerImpl() override;

    int64_t TimeUntilNextProcess() override;
    void Process() override;

    int32_t RegisterMixedStreamCallback(YaloAudioMixerOutputReceiver* receiver) override;
    int32_t UnRegisterMixedStreamCallback() override;
    int32_t SetMixabilityStatus(YaloMixerParticipant* participant, bool mixable) override;
    bool MixabilityStatus(const YaloMixerParticipant& participant) const override;
    int32_t SetAnonymousMixabilityStatus(YaloMixerParticipant* participant, bool anonymous) override;
    bool AnonymousMixabilityStatus(const YaloMixerParticipant& participant) const override;
    int32_t SetMinimumMixingFrequency(Frequency freq) override;

    // Read-outs for tests and the playout.
    int minimumMixingFrequency() const { return minimumMixingFrequency_; }
    int outputFrequency() const;
    uint32_t timestamp() const;
    size_t numMixedParticipants() const;
    const AudioFramePool& framePool() const { return *pool_; }

    // The gain helpers of one cycle, on the first 80 interleaved samples.
    static void RampIn(yalo::AudioFrame& frame);
    static void RampOut(yalo::AudioFrame& frame);
    // Sum of the squares of every sample, wrapping in 32 bits.
    static uint32_t CalculateEnergy(const yalo::AudioFrame& frame);

private:
    struct FrameAndMuteInfo {
        yalo::AudioFrameImpl* frame;
        bool muted;
    };
    using AudioFrameList = std::list<FrameAndMuteInfo>;
    using MixerParticipantList = std::list<YaloMixerParticipant*>;
    struct ParticipantFrame {
        YaloMixerParticipant* participant;
        yalo::AudioFrameImpl* frame;
        bool muted;
    };
    using ParticipantFrameList = std::list<ParticipantFrame>;

    YaloAudioConferenceMixerImpl(int id, webrtc::Clock* clock);
    bool Init();

    int32_t SetOutputFrequency(int frequency);  // under the process lock
    int GetLowestMixingFrequency() const;
    static int GetLowestMixingFrequencyFromList(const MixerParticipantList& list, int id);
    void UpdateToMix(AudioFrameList* mixList, AudioFrameList* rampOutList,
                     std::map<int, YaloMixerParticipant*>* mixParticipantList, size_t* maxAudioFrameCounter);
    // One frame of a participant from the pool: kSkipped when the
    // participant has nothing (the frame went back), kNoMemory without one.
    enum FrameResult { kTaken, kSkipped, kNoMemory };
    FrameResult TakeFrame(YaloMixerParticipant* participant, yalo::AudioFrameImpl** frame, bool* muted);
    void GetAdditionalAudio(AudioFrameList* additionalFramesList);
    void UpdateMixedStatus(const std::map<int, YaloMixerParticipant*>& mixedParticipantsMap);
    void ClearAudioFrameList(AudioFrameList* audioFrameList);
    bool IsParticipantInList(const YaloMixerParticipant& participant, const MixerParticipantList& list) const;
    bool AddParticipantToList(YaloMixerParticipant* participant, MixerParticipantList* list) const;
    bool RemoveParticipantFromList(YaloMixerParticipant* participant, MixerParticipantList* list) const;
    // |empty|: the mixed frame holds nothing yet (the first frame is copied).
    void MixFromList(yalo::AudioFrameImpl* mixedAudio, bool* empty, const AudioFrameList& audioFrameList) const;
    void MixAnonomouslyFromList(yalo::AudioFrameImpl* mixedAudio, bool* empty,
                                const AudioFrameList& audioFrameList) const;
    void MixFrame(yalo::AudioFrameImpl* mixedAudio, bool* empty, yalo::AudioFrameImpl* frame) const;
    bool LimitMixedAudio(yalo::AudioFrameImpl* mixedAudio) const;
    static size_t MaxNumChannels(const AudioFrameList& list);

    mutable std::mutex crit_;     // process lock
    mutable std::mutex cbCrit_;   // callback lock (taken before the process lock)
    const int32_t id_;
    int minimumMixingFrequency_ = kLowestPossible;
    YaloAudioMixerOutputReceiver* mixReceiver_ = nullptr;
    int outputFrequency_ = kDefaultFrequency;
    size_t sampleSize_ = 0;
    std::unique_ptr<AudioFramePool> pool_;
    MixerParticipantList participantList_;
    MixerParticipantList additionalParticipantList_;
    size_t numMixedParticipants_ = 0;
    bool useLimiter_ = true;
    uint32_t timeStamp_ = 0;
    TimeScheduler timeScheduler_;
    std::unique_ptr<webrtc::AudioProcessing> limiter_;
    // The limiter's copy of the mix, kept from cycle to cycle (7.5 KB that
    // would otherwise be zeroed every 10 ms).
    std::unique_ptr<webrtc::AudioFrame> limiterFrame_;
};

}  // namespace yrtc
