/*
 * Mixes one frame from each participant into a single frame per period and hands it to a
 * registered receiver. Process drives the cycle: it advances the schedule, picks the sample rate,
 * pulls the frames, chooses who is heard, sums, limits and delivers. Normal participants compete
 * for a limited number of places and are faded in and out; anonymous ones are mixed without such a
 * limit. cbCrit_ guards the participant lists and the receiver, crit_ the output rate, timestamp
 * and schedule; where both are held, cbCrit_ is taken first. Participants are kept as bare
 * pointers, so they must be removed before they are destroyed.
 */
#include "pullstream/YaloRtcPullAudioMixer.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "modules/include/module_common_types.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/trace.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace yrtc {

using webrtc::Trace;  // WEBRTC_TRACE names it unqualified

namespace {

// i / 79 rounded to four decimals: a fade over the first 80 samples.
const float kRampArray[YaloAudioConferenceMixerImpl::kRampLength] = {
    0.0000f, 0.0127f, 0.0253f, 0.0380f, 0.0506f, 0.0633f, 0.0759f, 0.0886f, 0.1013f, 0.1139f,
    0.1266f, 0.1392f, 0.1519f, 0.1646f, 0.1772f, 0.1899f, 0.2025f, 0.2152f, 0.2278f, 0.2405f,
    0.2532f, 0.2658f, 0.2785f, 0.2911f, 0.3038f, 0.3165f, 0.3291f, 0.3418f, 0.3544f, 0.3671f,
    0.3797f, 0.3924f, 0.4051f, 0.4177f, 0.4304f, 0.4430f, 0.4557f, 0.4684f, 0.4810f, 0.4937f,
    0.5063f, 0.5190f, 0.5316f, 0.5443f, 0.5570f, 0.5696f, 0.5823f, 0.5949f, 0.6076f, 0.6203f,
    0.6329f, 0.6456f, 0.6582f, 0.6709f, 0.6835f, 0.6962f, 0.7089f, 0.7215f, 0.7342f, 0.7468f,
    0.7595f, 0.7722f, 0.7848f, 0.7975f, 0.8101f, 0.8228f, 0.8354f, 0.8481f, 0.8608f, 0.8734f,
    0.8861f, 0.8987f, 0.9114f, 0.9241f, 0.9367f, 0.9494f, 0.9620f, 0.9747f, 0.9873f, 1.0000f};

// For example 40000 becomes 32767 and -40000 becomes -32768, where a plain cast would wrap and
// change the sign.
int16_t saturate(int32_t v) { return static_cast<int16_t>(std::min(32767, std::max(-32768, v))); }

// Adds |src| into |dst| over their common length, clamped to 16 bits.
void addSaturated(int16_t* dst, const int16_t* src, int32_t count) {
    // Both loops share i: the vector loop takes groups of eight and the scalar loop the rest, so
    // with SSE2 163 samples are done as 160 + 3. dst and src may be the same buffer, which
    // LimitMixedAudio uses to double a signal.
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= count; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_adds_epi16(a, b));
    }
#endif
    for (; i < count; ++i) dst[i] = saturate(static_cast<int32_t>(dst[i]) + src[i]);
}

}  // namespace

// ---- participant

YaloMixerParticipant::YaloMixerParticipant() = default;
YaloMixerParticipant::~YaloMixerParticipant() = default;

// Maps the plain GetAudioFrame result: -1 is an error, any other value is normal. kMuted does not
// come from here, so frames taken this way are mixed even when they are silent.
YaloMixerParticipant::AudioFrameInfo YaloMixerParticipant::GetAudioFrameWithMuted(int32_t id,
                                                                                 yalo::AudioFrame* frame) {
    return GetAudioFrame(id, frame) == -1 ? kError : kNormal;
}

// ---- frame pool

AudioFramePool::~AudioFramePool() {
    // Frees the idle frames only. A frame that is still lent out is not known here, so its holder
    // must push it back before the pool goes.
    for (yalo::AudioFrameImpl* f : free_) delete f;
}

// Hands out the frame pushed last, or makes a new one when none is idle. The caller holds it until
// PushMemory. A reused frame still carries its earlier fields and samples.
int32_t AudioFramePool::PopMemory(yalo::AudioFrameImpl*& frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            frame = free_.back();
            free_.pop_back();
            return 0;
        }
        // created_ counts idle and lent frames together. It is raised before the allocation, which
        // runs outside the lock, and lowered again if that fails.
        ++created_;
    }
    frame = yalo::AudioFrameImpl::create(1, YaloAudioConferenceMixer::kDefaultFrequency, 0, nullptr);
    if (!frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        --created_;
        return -1;
    }
    return 0;
}

int32_t AudioFramePool::PushMemory(yalo::AudioFrameImpl*& frame) {
    if (!frame) return -1;
    // With kMaxIdle frames already idle the frame is deleted, after the lock is released. Either
    // way the caller's pointer becomes null, so a second push through it returns -1 and does not
    // store the frame twice.
    yalo::AudioFrameImpl* doomed = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kMaxIdle) {
            free_.push_back(frame);
        } else {
            doomed = frame;
            --created_;
        }
    }
    delete doomed;
    frame = nullptr;
    return 0;
}

size_t AudioFramePool::created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_;
}

size_t AudioFramePool::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return free_.size();
}

// ---- scheduler

TimeScheduler::TimeScheduler(int64_t periodMs, webrtc::Clock* clock)
    : clock_(clock ? clock : webrtc::Clock::GetRealTimeClock()), periodMs_(periodMs) {}

// Called once per cycle, with crit_ held by the mixer. The first call only sets the time mark;
// while missed periods remain, a call uses up one of them and does not read the clock.
int32_t TimeScheduler::UpdateScheduler() {
    if (!isStarted_) {
        isStarted_ = true;
        lastPeriodMarkMs_ = clock_->TimeInMilliseconds();
        return 0;
    }
    if (missedPeriods_ > 0) {
        --missedPeriods_;
        return 0;
    }
    const int64_t now = clock_->TimeInMilliseconds();
    // With a period of 10, a mark at 1000 and now at 1035, three periods have passed: the mark
    // moves to 1030 and two are left as missed. Moving by whole periods keeps the 5 ms remainder,
    // so the schedule does not drift.
    int64_t periods = (now - lastPeriodMarkMs_) / periodMs_;
    // With the mark at 1000 and now at 1004 the mark still moves to 1010, and TimeToNextUpdate
    // then answers 16.
    if (periods < 1) periods = 1;  // a cycle before its time still takes one period
    lastPeriodMarkMs_ += periods * periodMs_;
    missedPeriods_ += periods - 1;
    return 0;
}

int32_t TimeScheduler::TimeToNextUpdate(int64_t& updateTimeInMs) const {
    // Missed periods are due at once, so the caller runs cycles back to back until they are used
    // up.
    if (missedPeriods_ > 0) {
        updateTimeInMs = 0;
        return 0;
    }
    if (!isStarted_) {
        updateTimeInMs = 0;
        return 0;
    }
    const int64_t since = clock_->TimeInMilliseconds() - lastPeriodMarkMs_;
    updateTimeInMs = std::max<int64_t>(0, periodMs_ - since);
    return 0;
}

// ---- mixer

YaloAudioConferenceMixerImpl* YaloAudioConferenceMixerImpl::Create(int id, webrtc::Clock* clock) {
    // The limiter and the pool are set up in Init, which can fail, so no half-built mixer reaches
    // the caller: it gets either a working one, which it owns, or null.
    auto* mixer = new YaloAudioConferenceMixerImpl(id, clock);
    if (!mixer->Init()) {
        delete mixer;
        return nullptr;
    }
    return mixer;
}

YaloAudioConferenceMixerImpl::YaloAudioConferenceMixerImpl(int id, webrtc::Clock* clock)
    : id_(id), timeScheduler_(kProcessPeriodicityInMs, clock) {}

YaloAudioConferenceMixerImpl::~YaloAudioConferenceMixerImpl() = default;

bool YaloAudioConferenceMixerImpl::Init() {
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    limiter_.reset(webrtc::AudioProcessing::Create(config));
    if (!limiter_) return false;
    limiterFrame_ = std::make_unique<webrtc::AudioFrame>();
    pool_ = std::make_unique<AudioFramePool>();
    {
        // SetOutputFrequency does not lock; its callers hold crit_.
        std::lock_guard<std::mutex> lock(crit_);
        if (SetOutputFrequency(kDefaultFrequency) == -1) return false;
    }
    // The mix is held at -7 dBFS with no extra gain; the limiter catches
    // what the sum of several participants would clip.
    webrtc::GainControl* agc = limiter_->gain_control();
    if (agc->set_mode(webrtc::GainControl::kFixedDigital) != 0) return false;
    if (agc->set_target_level_dbfs(7) != 0) return false;
    if (agc->set_compression_gain_db(0) != 0) return false;
    if (agc->enable_limiter(true) != 0) return false;
    if (agc->Enable(true) != 0) return false;
    return true;
}

// Sets the rate and the samples per channel in one period together, so that the two stay in step:
// 48000 Hz with a 10 ms period gives 480.
int32_t YaloAudioConferenceMixerImpl::SetOutputFrequency(int frequency) {
    outputFrequency_ = frequency;
    sampleSize_ = static_cast<size_t>(frequency * kProcessPeriodicityInMs / 1000);
    return 0;
}

int YaloAudioConferenceMixerImpl::outputFrequency() const {
    std::lock_guard<std::mutex> lock(crit_);
    return outputFrequency_;
}

uint32_t YaloAudioConferenceMixerImpl::timestamp() const {
    std::lock_guard<std::mutex> lock(crit_);
    return timeStamp_;
}

size_t YaloAudioConferenceMixerImpl::numMixedParticipants() const {
    std::lock_guard<std::mutex> lock(crit_);
    return numMixedParticipants_;
}

int64_t YaloAudioConferenceMixerImpl::TimeUntilNextProcess() {
    int64_t timeUntilNextProcess = 0;
    std::lock_guard<std::mutex> lock(crit_);
    if (timeScheduler_.TimeToNextUpdate(timeUntilNextProcess) != 0) {
        WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceAudioMixerServer, id_, "failed in TimeToNextUpdate() call");
        return -1;
    }
    return timeUntilNextProcess;
}

// Runs one cycle. Each frame taken from the pool ends up in one of the three lists or in
// mixedAudio, and each exit taken after that point must push them back, or the pool would have to
// allocate anew every cycle.
void YaloAudioConferenceMixerImpl::Process() {
    size_t remainingParticipantsAllowedToMix = kMaximumAmountOfMixedParticipants;
    {
        std::lock_guard<std::mutex> lock(crit_);
        timeScheduler_.UpdateScheduler();
    }

    AudioFrameList mixList;
    AudioFrameList rampOutList;
    AudioFrameList additionalFramesList;
    std::map<int, YaloMixerParticipant*> mixedParticipantsMap;
    {
        // Held while the participants deliver their frames, so the lists cannot change during the
        // walk. A participant must not call a mixer method that takes cbCrit_ from there: the
        // mutex is not recursive, and the thread would block itself.
        std::lock_guard<std::mutex> cbLock(cbCrit_);
        int lowFreq = GetLowestMixingFrequency();
        if (lowFreq == 12000) lowFreq = kWbInHz;
        else if (lowFreq == 24000) lowFreq = kSwbInHz;
        switch (lowFreq) {
            case kNbInHz:
            case kWbInHz:
            case kSwbInHz:
            case kFbInHz: {
                std::lock_guard<std::mutex> lock(crit_);
                if (outputFrequency_ != lowFreq) SetOutputFrequency(lowFreq);
                break;
            }
            // Leaving here is possible without cleaning up, since no frame has been taken yet. The
            // schedule has already advanced.
            default:
                // Nothing this mixer can run at: no output this cycle.
                return;
        }
        // UpdateToMix reads the mixed flags of the last cycle to decide on fades, so
        // UpdateMixedStatus may overwrite them only afterwards.
        UpdateToMix(&mixList, &rampOutList, &mixedParticipantsMap, &remainingParticipantsAllowedToMix);
        GetAdditionalAudio(&additionalFramesList);
        UpdateMixedStatus(mixedParticipantsMap);
    }

    yalo::AudioFrameImpl* mixedAudio = nullptr;
    if (pool_->PopMemory(mixedAudio) == -1) {
        WEBRTC_TRACE(webrtc::kTraceMemory, webrtc::kTraceAudioMixerServer, id_, "failed PopMemory() call");
        ClearAudioFrameList(&mixList);
        ClearAudioFrameList(&rampOutList);
        ClearAudioFrameList(&additionalFramesList);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(crit_);
        // The mix gets the widest channel count of all frames, and at least one. MixFrame widens
        // the narrower frames to match.
        const size_t channels =
            std::max(MaxNumChannels(mixList), std::max(MaxNumChannels(additionalFramesList), MaxNumChannels(rampOutList)));
        // Emptied for this cycle: the first frame mixed in is copied.
        bool empty = true;
        mixedAudio->set_id(-1);
        mixedAudio->set_timestamp(timeStamp_);
        mixedAudio->set_sample_rate(outputFrequency_);
        mixedAudio->set_voice_active(false);
        mixedAudio->set_channels(static_cast<int32_t>(channels));
        mixedAudio->set_time_ms(-1);
        mixedAudio->set_time2_ms(-1);
        // Counts samples per channel, so it advances by 480 per cycle at 48000 Hz with a 10 ms
        // period. The mix carries the value from before the step.
        timeStamp_ += static_cast<uint32_t>(sampleSize_);

        // Goes by the registered participants and not by the frames of this cycle: with two
        // registered and one of them delivering, the frame is still halved, limited and doubled.
        useLimiter_ = numMixedParticipants_ > 1 && outputFrequency_ <= kFbInHz;

        MixFromList(mixedAudio, &empty, mixList);
        MixAnonomouslyFromList(mixedAudio, &empty, additionalFramesList);
        MixAnonomouslyFromList(mixedAudio, &empty, rampOutList);

        if (empty) {
            // Nobody to hear: one period of silence.
            mixedAudio->updateFrame(-1, mixedAudio->timestamp(), nullptr, static_cast<int32_t>(sampleSize_),
                                    outputFrequency_, false, static_cast<int32_t>(channels));
            mixedAudio->mute();
        } else {
            LimitMixedAudio(mixedAudio);
        }
    }

    {
        std::lock_guard<std::mutex> cbLock(cbCrit_);
        // The frame returns to the pool right after the call, so the receiver must copy what it
        // wants to keep. It runs under cbCrit_ and must not register, unregister or change
        // participants from inside the callback.
        if (mixReceiver_) mixReceiver_->NewMixedAudio(id_, *mixedAudio, nullptr, 0);
    }

    pool_->PushMemory(mixedAudio);
    ClearAudioFrameList(&mixList);
    ClearAudioFrameList(&rampOutList);
    ClearAudioFrameList(&additionalFramesList);
}

// There is room for one receiver: a second is refused with -1 until the first has been
// unregistered.
int32_t YaloAudioConferenceMixerImpl::RegisterMixedStreamCallback(YaloAudioMixerOutputReceiver* receiver) {
    std::lock_guard<std::mutex> lock(cbCrit_);
    if (mixReceiver_) return -1;
    mixReceiver_ = receiver;
    return 0;
}

int32_t YaloAudioConferenceMixerImpl::UnRegisterMixedStreamCallback() {
    // Process delivers under the same lock, so once this returns no delivery to the old receiver
    // is still running.
    std::lock_guard<std::mutex> lock(cbCrit_);
    if (!mixReceiver_) return -1;
    mixReceiver_ = nullptr;
    return 0;
}

// Adds or removes a normal participant and recounts the sources for the limiter. Asking for the
// state it already has counts as a failure and returns -1.
int32_t YaloAudioConferenceMixerImpl::SetMixabilityStatus(YaloMixerParticipant* participant, bool mixable) {
    if (!participant) return -1;
    // Done before cbCrit_ is taken, because SetAnonymousMixabilityStatus locks it itself.
    if (!mixable) {
        // Anonymous participants are in the other list: move them back first.
        SetAnonymousMixabilityStatus(participant, false);
    }
    size_t numMixedParticipants;
    {
        std::lock_guard<std::mutex> cbLock(cbCrit_);
        const bool isMixed = IsParticipantInList(*participant, participantList_);
        if (isMixed == mixable) {
            WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceAudioMixerServer, id_, "Mixable is aready %s",
                         isMixed ? "ON" : "off");
            return -1;
        }
        const bool success = mixable ? AddParticipantToList(participant, &participantList_)
                                     : RemoveParticipantFromList(participant, &participantList_);
        if (!success) {
            WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceAudioMixerServer, id_, "failed to %s participant",
                         mixable ? "add" : "remove");
            return -1;
        }
        // Normal participants count only up to the number of places, since no more are heard at
        // once. With three places, five normal and one anonymous participant count as 3 + 1 = 4.
        const size_t numMixedNonAnonymous = std::min<size_t>(participantList_.size(), kMaximumAmountOfMixedParticipants);
        numMixedParticipants = numMixedNonAnonymous + additionalParticipantList_.size();
    }
    std::lock_guard<std::mutex> lock(crit_);
    numMixedParticipants_ = numMixedParticipants;
    return 0;
}

bool YaloAudioConferenceMixerImpl::MixabilityStatus(const YaloMixerParticipant& participant) const {
    std::lock_guard<std::mutex> cbLock(cbCrit_);
    return IsParticipantInList(participant, participantList_);
}

// Moves a participant between the normal and the anonymous list; it is in one of them at a time.
// An unregistered participant cannot become anonymous and gets -1, while asking for the state it
// already has returns 0.
int32_t YaloAudioConferenceMixerImpl::SetAnonymousMixabilityStatus(YaloMixerParticipant* participant,
                                                                  bool anonymous) {
    if (!participant) return -1;
    size_t numMixedParticipants;
    {
        std::lock_guard<std::mutex> cbLock(cbCrit_);
        if (IsParticipantInList(*participant, additionalParticipantList_)) {
            if (anonymous) return 0;
            if (!RemoveParticipantFromList(participant, &additionalParticipantList_)) {
                WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceAudioMixerServer, id_,
                             "unable to remove participant from anonymous list");
                return -1;
            }
            if (!AddParticipantToList(participant, &participantList_)) return -1;
        } else {
            if (!anonymous) return 0;
            if (!RemoveParticipantFromList(participant, &participantList_)) {
                WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceAudioMixerServer, id_,
                             "participant must be registered before turning it into anonymous");
                return -1;
            }
            if (!AddParticipantToList(participant, &additionalParticipantList_)) return -1;
        }
        // Both lists count towards the limiter's use.
        numMixedParticipants = std::min<size_t>(participantList_.size(), kMaximumAmountOfMixedParticipants) +
                               additionalParticipantList_.size();
    }
    std::lock_guard<std::mutex> lock(crit_);
    numMixedParticipants_ = numMixedParticipants;
    return 0;
}

bool YaloAudioConferenceMixerImpl::AnonymousMixabilityStatus(const YaloMixerParticipant& participant) const {
    std::lock_guard<std::mutex> cbLock(cbCrit_);
    return IsParticipantInList(participant, additionalParticipantList_);
}

// Sets a floor for the rate that GetLowestMixingFrequency picks; kLowestPossible takes the floor
// away. Other values return -1 and leave the earlier floor in place.
int32_t YaloAudioConferenceMixerImpl::SetMinimumMixingFrequency(Frequency freq) {
    // Sample rates the limiter does not run at are raised to the next one.
    if (freq == 12000) freq = kWbInHz;
    else if (freq == 24000) freq = kSwbInHz;
    if (freq == kNbInHz || freq == kWbInHz || freq == kSwbInHz || freq == kFbInHz || freq == kLowestPossible) {
        minimumMixingFrequency_ = freq;
        return 0;
    }
    WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceAudioMixerServer, id_,
                 "SetMinimumMixingFrequency incorrect frequency: %i", static_cast<int>(freq));
    return -1;
}

// Despite the word lowest it returns the highest rate that a participant of either list asks for:
// needs of 16000 and 48000 give 48000. The caller holds cbCrit_, as both lists are walked.
int YaloAudioConferenceMixerImpl::GetLowestMixingFrequency() const {
    const int participantListFrequency = GetLowestMixingFrequencyFromList(participantList_, id_);
    const int anonymousListFrequency = GetLowestMixingFrequencyFromList(additionalParticipantList_, id_);
    const int highestFreq = std::max(participantListFrequency, anonymousListFrequency);
    if (minimumMixingFrequency_ != kLowestPossible && minimumMixingFrequency_ > highestFreq)
        return minimumMixingFrequency_;
    return highestFreq;
}

int YaloAudioConferenceMixerImpl::GetLowestMixingFrequencyFromList(const MixerParticipantList& list, int id) {
    // Starting at kNbInHz gives an empty list a valid rate, so the mixer still produces silence
    // with nobody registered.
    int highestFreq = kNbInHz;
    for (YaloMixerParticipant* p : list) highestFreq = std::max<int>(highestFreq, p->NeededFrequency(id));
    return highestFreq;
}

// Chooses the normal participants heard in this cycle. Active voices get the places first, with
// louder ones displacing quieter ones, and passive participants fill what is left. Frames that
// lose a place they had in the last cycle to louder voices go to rampOutList for a final fade;
// other losers go straight back to the pool. On return *maxAudioFrameCounter holds the places
// still free: 3 places and 2 frames chosen leave 1.
void YaloAudioConferenceMixerImpl::UpdateToMix(AudioFrameList* mixList, AudioFrameList* rampOutList,
                                               std::map<int, YaloMixerParticipant*>* mixParticipantList,
                                               size_t* maxAudioFrameCounter) {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_,
                 "UpdateToMix(mixList,rampOutList,mixParticipantList,%d)", static_cast<int>(*maxAudioFrameCounter));
    const size_t mixListStartSize = mixList->size();
    AudioFrameList activeList;
    ParticipantFrameList passiveWasNotMixedList;
    ParticipantFrameList passiveWasMixedList;
    for (YaloMixerParticipant* participant : participantList_) {
        // Passive participants are tracked only while they could still fill
        // a place.
        const bool mustAddToPassiveList =
            *maxAudioFrameCounter > activeList.size() + passiveWasMixedList.size() + passiveWasNotMixedList.size();
        // The state from the last cycle, as UpdateMixedStatus has not run yet. It decides between
        // fading in, fading out and leaving the frame alone.
        const bool wasMixed = participant->wasMixed();

        yalo::AudioFrameImpl* audioFrame = nullptr;
        bool muted = false;
        const FrameResult got = TakeFrame(participant, &audioFrame, &muted);
        // An empty pool ends the gathering, and the frames collected so far are still mixed. A
        // participant that fails costs only its own turn.
        if (got == kNoMemory) break;
        if (got == kSkipped) continue;
        if (participantList_.size() != 1) {
            // The NTP time is meaningless once several sources are mixed.
            audioFrame->set_time_ms(-1);
        }

        if (audioFrame->voice_active()) {
            // A voice that was silent in the last cycle starts from zero, which avoids a click.
            if (!wasMixed && !muted) RampIn(*audioFrame);

            if (activeList.size() >= *maxAudioFrameCounter) {
                // Replace the quietest active entry quieter than this frame.
                uint32_t lowestEnergy = muted ? 0 : CalculateEnergy(*audioFrame);
                // With a new frame of energy 900 against entries of 400, 100 and 700, lowestEnergy
                // falls to 400 and then 100, so the entry of 100 is replaced. If none is below 900
                // the new frame loses.
                auto replaceItem = activeList.end();
                for (auto it = activeList.begin(); it != activeList.end(); ++it) {
                    const uint32_t energy = muted ? 0 : CalculateEnergy(*it->frame);
                    if (energy < lowestEnergy) {
                        replaceItem = it;
                        lowestEnergy = energy;
                    }
                }
                if (replaceItem != activeList.end()) {
                    FrameAndMuteInfo replaced = *replaceItem;
                    bool replaceWasMixed = false;
                    // The map is keyed by frame id, so participants must give their frames
                    // distinct ids. With a shared id one entry would overwrite the other, and only
                    // one of the two would be marked as mixed.
                    auto found = mixParticipantList->find(replaced.frame->id());
                    if (found != mixParticipantList->end()) {
                        replaceWasMixed = found->second->wasMixed();
                        mixParticipantList->erase(found);
                    }
                    activeList.erase(replaceItem);
                    activeList.push_front(FrameAndMuteInfo{audioFrame, muted});
                    (*mixParticipantList)[audioFrame->id()] = participant;
                    // A displaced voice that was audible in the last cycle gets one more faded
                    // frame, so it does not break off. One that was not yet heard can vanish
                    // without a trace.
                    if (replaceWasMixed) {
                        if (!replaced.muted) RampOut(*replaced.frame);
                        rampOutList->push_back(replaced);
                    } else {
                        pool_->PushMemory(replaced.frame);
                    }
                } else if (wasMixed) {
                    if (!muted) RampOut(*audioFrame);
                    rampOutList->push_back(FrameAndMuteInfo{audioFrame, muted});
                } else {
                    pool_->PushMemory(audioFrame);
                }
            } else {
                activeList.push_front(FrameAndMuteInfo{audioFrame, muted});
                (*mixParticipantList)[audioFrame->id()] = participant;
            }
        } else if (wasMixed) {
            // Passive frames wait until all participants have been asked, because a later active
            // voice may still need the place.
            passiveWasMixedList.push_back(ParticipantFrame{participant, audioFrame, muted});
        } else if (mustAddToPassiveList) {
            if (!muted) RampIn(*audioFrame);
            passiveWasNotMixedList.push_back(ParticipantFrame{participant, audioFrame, muted});
        } else {
            pool_->PushMemory(audioFrame);
        }
    }

    for (const FrameAndMuteInfo& f : activeList) mixList->push_back(f);
    // Passive participants fill the places left, those mixed last time first.
    for (ParticipantFrameList* passive : {&passiveWasMixedList, &passiveWasNotMixedList}) {
        for (ParticipantFrame& p : *passive) {
            // Entries already in the list on entry do not use up places, hence the start size on
            // the right-hand side.
            if (mixList->size() < *maxAudioFrameCounter + mixListStartSize) {
                mixList->push_back(FrameAndMuteInfo{p.frame, p.muted});
                (*mixParticipantList)[p.frame->id()] = p.participant;
            } else {
                pool_->PushMemory(p.frame);
            }
        }
    }
    *maxAudioFrameCounter += mixListStartSize;
    *maxAudioFrameCounter -= mixList->size();
}

// Takes a frame from the pool and lets the participant fill it. Only kTaken leaves the caller with
// a frame to push back later; after kSkipped it has already returned to the pool and the pointer
// is null.
YaloAudioConferenceMixerImpl::FrameResult YaloAudioConferenceMixerImpl::TakeFrame(YaloMixerParticipant* participant,
                                                                                yalo::AudioFrameImpl** frame,
                                                                                bool* muted) {
    if (pool_->PopMemory(*frame) == -1) {
        WEBRTC_TRACE(webrtc::kTraceMemory, webrtc::kTraceAudioMixerServer, id_, "failed PopMemory() call");
        return kNoMemory;
    }
    (*frame)->set_sample_rate(outputFrequency_);
    // The output rate is set on the frame beforehand, so the participant can read from it which
    // rate is wanted.
    const YaloMixerParticipant::AudioFrameInfo ret = participant->GetAudioFrameWithMuted(id_, *frame);
    if (ret == YaloMixerParticipant::kError) {
        WEBRTC_TRACE(webrtc::kTraceWarning, webrtc::kTraceAudioMixerServer, id_,
                     "failed to GetAudioFrameWithMuted() from participant");
        pool_->PushMemory(*frame);
        return kSkipped;
    }
    *muted = ret == YaloMixerParticipant::kMuted;
    return kTaken;
}

// Gathers the anonymous participants' frames. There is no limit on places, no choice by energy and
// no fade, and their mixed flags are not touched.
void YaloAudioConferenceMixerImpl::GetAdditionalAudio(AudioFrameList* additionalFramesList) {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_, "GetAdditionalAudio(additionalFramesList)");
    // A copy: a participant's callback must not invalidate the walk.
    const MixerParticipantList additionalParticipantList = additionalParticipantList_;
    for (YaloMixerParticipant* participant : additionalParticipantList) {
        yalo::AudioFrameImpl* audioFrame = nullptr;
        bool muted = false;
        const FrameResult got = TakeFrame(participant, &audioFrame, &muted);
        if (got == kNoMemory) return;
        if (got == kSkipped) continue;
        // A frame without samples has nothing to add, so it goes back at once.
        if (audioFrame->samples() == 0) {
            pool_->PushMemory(audioFrame);
            continue;
        }
        additionalFramesList->push_back(FrameAndMuteInfo{audioFrame, muted});
    }
}

void YaloAudioConferenceMixerImpl::UpdateMixedStatus(
    const std::map<int, YaloMixerParticipant*>& mixedParticipantsMap) {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_, "UpdateMixedStatus(mixedParticipantsMap)");
    for (YaloMixerParticipant* participant : participantList_) {
        bool isMixed = false;
        // The map is keyed by frame id, not by participant, so its values have to be searched.
        for (const auto& entry : mixedParticipantsMap) {
            if (entry.second == participant) {
                isMixed = true;
                break;
            }
        }
        participant->setMixed(isMixed);
    }
}

void YaloAudioConferenceMixerImpl::ClearAudioFrameList(AudioFrameList* audioFrameList) {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_, "ClearAudioFrameList(audioFrameList)");
    // Pushing nulls the pointer inside each entry; the entries themselves are dropped afterwards.
    for (FrameAndMuteInfo& f : *audioFrameList) pool_->PushMemory(f.frame);
    audioFrameList->clear();
}

bool YaloAudioConferenceMixerImpl::IsParticipantInList(const YaloMixerParticipant& participant,
                                                       const MixerParticipantList& list) const {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_,
                 "IsParticipantInList(participant,participantList)");
    return std::find(list.begin(), list.end(), &participant) != list.end();
}

// Does not look for duplicates: the callers check under cbCrit_ that the participant is not in the
// list yet.
bool YaloAudioConferenceMixerImpl::AddParticipantToList(YaloMixerParticipant* participant,
                                                        MixerParticipantList* list) const {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_,
                 "AddParticipantToList(participant, participantList)");
    list->push_back(participant);
    // A newcomer is faded in.
    participant->setMixed(false);
    return true;
}

bool YaloAudioConferenceMixerImpl::RemoveParticipantFromList(YaloMixerParticipant* participant,
                                                             MixerParticipantList* list) const {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_,
                 "RemoveParticipantFromList(participant, participantList)");
    auto it = std::find(list->begin(), list->end(), participant);
    if (it == list->end()) return false;
    list->erase(it);
    // Clears the flag, so that a participant who returns later is treated as new and faded in.
    participant->setMixed(false);
    return true;
}

size_t YaloAudioConferenceMixerImpl::MaxNumChannels(const AudioFrameList& list) {
    size_t channels = 1;
    for (const FrameAndMuteInfo& f : list)
        channels = std::max(channels, static_cast<size_t>(std::max(0, f.frame->channels())));
    return channels;
}

void YaloAudioConferenceMixerImpl::MixFrame(yalo::AudioFrameImpl* mixedAudio, bool* empty,
                                            yalo::AudioFrameImpl* frame) const {
    // Frames without channels, samples or data are passed over, which also rules out the division
    // by zero below.
    if (frame->channels() <= 0 || frame->samples() <= 0 || !frame->data()) return;
    if (useLimiter_) {
        // Halved so that the sum keeps headroom for the limiter; doubled after it.
        frame->scale(0.5f);
    }
    // Widened before the sum, because addSaturated adds value by value and needs both frames in
    // the same layout.
    if (frame->channels() < mixedAudio->channels()) frame->toStereo();
    if (*empty) {
        const uint32_t ts = mixedAudio->timestamp();
        // The first frame is copied, not added, as the mix still holds no samples. It keeps its
        // own id and timestamp. samples() covers all channels, so it is divided: 960 values in
        // stereo are 480 per channel.
        mixedAudio->updateFrame(mixedAudio->id(), ts, frame->data(), frame->samples() / frame->channels(),
                                frame->sample_rate(), frame->voice_active(), frame->channels());
        *empty = false;
        return;
    }
    if (frame->voice_active()) mixedAudio->set_voice_active(true);
    // The shorter length is used, so a short frame adds to the start of the mix and neither buffer
    // is overrun.
    addSaturated(mixedAudio->data(), frame->data(), std::min(mixedAudio->samples(), frame->samples()));
}

void YaloAudioConferenceMixerImpl::MixFromList(yalo::AudioFrameImpl* mixedAudio, bool* empty,
                                               const AudioFrameList& audioFrameList) const {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_, "MixFromList(mixedAudio, audioFrameList)");
    // With no normal frames the mix keeps the timestamp Process gave it. Otherwise it takes the
    // timing of the only source, or 0 when there are several.
    if (audioFrameList.empty()) return;
    if (numMixedParticipants_ == 1) {
        // One source: the mix carries its timing.
        mixedAudio->set_timestamp(audioFrameList.front().frame->timestamp());
        mixedAudio->set_time2_ms(audioFrameList.front().frame->time2_ms());
    } else {
        mixedAudio->set_timestamp(0);
        mixedAudio->set_time2_ms(-1);
    }
    int position = 0;
    for (const FrameAndMuteInfo& f : audioFrameList) {
        // This only writes a trace and restarts the count; the frame itself is still mixed below.
        if (position > 2) {
            WEBRTC_TRACE(webrtc::kTraceMemory, webrtc::kTraceAudioMixerServer, id_,
                         "Trying to mix more than max amount of mixed participants:%d!",
                         static_cast<int>(kMaximumAmountOfMixedParticipants));
            position = 0;
        }
        if (!f.muted) MixFrame(mixedAudio, empty, f.frame);
        ++position;
    }
}

void YaloAudioConferenceMixerImpl::MixAnonomouslyFromList(yalo::AudioFrameImpl* mixedAudio, bool* empty,
                                                          const AudioFrameList& audioFrameList) const {
    WEBRTC_TRACE(webrtc::kTraceStream, webrtc::kTraceAudioMixerServer, id_,
                 "MixAnonomouslyFromList(mixedAudio, audioFrameList)");
    for (const FrameAndMuteInfo& f : audioFrameList)
        if (!f.muted) MixFrame(mixedAudio, empty, f.frame);
}

// Copies the mix into a webrtc frame, runs the limiter on it, copies it back and doubles it.
// limiterFrame_ is one scratch frame shared by all cycles, so the caller must hold crit_, as
// Process does.
bool YaloAudioConferenceMixerImpl::LimitMixedAudio(yalo::AudioFrameImpl* mixedAudio) const {
    if (!useLimiter_) return true;
    const int channels = std::max(1, mixedAudio->channels());
    const size_t count = static_cast<size_t>(std::max(0, mixedAudio->samples()));
    // The webrtc frame has a fixed buffer, so a mix larger than kMaxDataSizeSamples is turned away
    // before the copy.
    if (count == 0 || !mixedAudio->data() || count > webrtc::AudioFrame::kMaxDataSizeSamples) return false;

    webrtc::AudioFrame& frame = *limiterFrame_;
    frame.Reset();
    frame.UpdateFrame(mixedAudio->id(), mixedAudio->timestamp(), mixedAudio->data(), count / channels,
                      mixedAudio->sample_rate(), webrtc::AudioFrame::kNormalSpeech,
                      mixedAudio->voice_active() ? webrtc::AudioFrame::kVadActive : webrtc::AudioFrame::kVadPassive,
                      channels);
    // The result is looked at last: even after an error the samples are copied back and doubled,
    // so the level stays the same as in other cycles.
    const int error = limiter_->ProcessStream(&frame);
    mixedAudio->updateFrame(frame.id_, frame.timestamp_, frame.data_, static_cast<int32_t>(frame.samples_per_channel_),
                            frame.sample_rate_hz_, frame.vad_activity_ == webrtc::AudioFrame::kVadActive,
                            frame.num_channels_);
    // Back to the level the frames had before they were halved.
    int16_t* data = mixedAudio->data();
    // Doubling adds about 6 dB. A level held at -7 dBFS, roughly 14600, comes out near 29300 and
    // stays below full scale; single peaks above 16383 are clamped.
    if (data) addSaturated(data, data, mixedAudio->samples());
    if (error != 0) {
        WEBRTC_TRACE(webrtc::kTraceError, webrtc::kTraceAudioMixerServer, id_, "Error from AudioProcessing: %d", error);
        return false;
    }
    return true;
}

// Fades in over the first kRampLength values: 1000 becomes 0 at index 0, 506 at index 40 and stays
// 1000 at index 79. A shorter frame gets just the beginning of the ramp.
void YaloAudioConferenceMixerImpl::RampIn(yalo::AudioFrame& frame) {
    int16_t* data = frame.data();
    if (!data) return;
    const int n = std::min(kRampLength, frame.samples());
    for (int i = 0; i < n; ++i) data[i] = static_cast<int16_t>(kRampArray[i] * data[i]);
}

// Runs the same table backwards, from 1.0 down to 0, and clears the rest of the frame. At 48000 Hz
// mono the 80 values last about 1.7 ms, so most of a 10 ms frame is silence.
void YaloAudioConferenceMixerImpl::RampOut(yalo::AudioFrame& frame) {
    int16_t* data = frame.data();
    if (!data) return;
    const int n = std::min(kRampLength, frame.samples());
    for (int i = 0; i < n; ++i) data[i] = static_cast<int16_t>(kRampArray[kRampLength - 1 - i] * data[i]);
    for (int i = kRampLength; i < frame.samples(); ++i) data[i] = 0;
}

// Sums the squares, so that louder frames compare higher: 3 and -4 give 25. The sum is not divided
// by the length, so it suits frames of equal size. Without data the result is 0.
uint32_t YaloAudioConferenceMixerImpl::CalculateEnergy(const yalo::AudioFrame& frame) {
    uint32_t energy = 0;
    const int16_t* data = frame.data();
    for (int32_t i = 0; data && i < frame.samples(); ++i)
        energy += static_cast<uint32_t>(static_cast<int32_t>(data[i]) * data[i]);
    return energy;
}

}  // namespace yrtc
