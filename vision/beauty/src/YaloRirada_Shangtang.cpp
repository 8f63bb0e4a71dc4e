#include "YaloRirada_Shangtang.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "gl_context.h"
#include "rirada_log.h"

using rirada::kLogError;
using rirada::kLogInfo;

namespace rirada {
std::atomic<int32_t> startupState{-1};
}

namespace {

constexpr unsigned int kDetectorCreateFlags = 0x201e0;
const char* const kFaceModel = "yalorirada/st/models/M_SenseME_Face_Video_5.3.4.model";

struct SubModel {
    const char* path;
    const char* failure;
};
const SubModel kSubModels[] = {
    {"yalorirada/st/models/M_SenseME_Hand_5.4.0.model", "fail to load hand model model:%d"},
    {"yalorirada/st/models/"
     "M_Segment_mfnv2_small_Human_ft_edu_plus2_353_small_ce_4.12.8_4.12.8_v2_origin_20200824_20200924.model",
     "fail to load segment model:%d"},
    {"yalorirada/st/models/M_SenseME_Iris_2.0.0.model", "fail to load eye model:%d"},
    {"yalorirada/st/models/M_SenseME_Face_Extra_5.23.0.model", "fail to load face extra model:%d"},
};

// The beauty defaults, in percent, in the order they are sent; 21 to 25 sit
// on a two-sided scale where 50 is neutral.
struct BeautyDefault {
    int32_t param;
    int32_t percent;
};
const BeautyDefault kBeautyDefaults[17] = {
    {5, 0},  {6, 0},  {7, 0},  {3, 0},  {1, 0},  {4, 0},  {8, 5},  {9, 0},  {10, 0},
    {11, 0}, {20, 0}, {21, 50}, {22, 50}, {23, 50}, {24, 50}, {25, 50}, {26, 0},
};

float defaultValue(const BeautyDefault& d) {
    if (d.param >= 21 && d.param <= 25) return static_cast<float>(2 * d.percent - 100) / 100.0f;
    return static_cast<float>(d.percent) / 100.0f;
}

// One counter per failure site, shared by every filter: the 1st, 101st,
// 201st ... failure at a site is logged.
enum FailureSite { kDetectBGR, kDetectSticker, kDetectRGBA, kBeautifyBGR, kBeautifyRGBA, kSiteCount };
std::atomic<unsigned> failureCounters[kSiteCount];

bool shouldLogFailure(FailureSite site) { return failureCounters[site].fetch_add(1) % 100 == 0; }

}  // namespace

void YaloRirada_Shangtang::resetFailureCountersForTesting() {
    for (auto& c : failureCounters) c = 0;
}

YaloRirada_Shangtang::YaloRirada_Shangtang() {
    for (size_t i = 0; i < 17; ++i) m_beautyDefaults[i] = kBeautyDefaults[i].percent;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m_lock, &attr);
    pthread_mutexattr_destroy(&attr);
}

YaloRirada_Shangtang::~YaloRirada_Shangtang() {
    UnInit();
    pthread_mutex_destroy(&m_lock);
}

bool YaloRirada_Shangtang::Init(int32_t width, int32_t height) {
    blog(kLogInfo, "YaloRirada_Shangtang Init(%d, %d)", width, height);
    if (rirada::startupState < 0) {
        rirada::CheckCpuFeatures();
        rirada::startupState = 0;
    }
    if (!m_glReady) {
        blog(kLogInfo, "YaloRirada_Shangtang Init InitGL");
        if (!rirada::InitGL()) {
            blog(kLogError, "YaloRirada_Shangtang Init InitGL Failed!");
            return false;
        }
        m_glReady = true;
        rirada::addGlUser();
    }
    blog(kLogInfo, "YaloRirada_Shangtang GL is Already Init.");
    if (InitSt()) {
        blog(kLogInfo, "YaloRirada_Shangtang Init Finished.");
        return true;
    }
    blog(kLogError, "YaloRirada_Shangtang InitSt Failed.");
    return false;
}

void YaloRirada_Shangtang::DestroyHandles() {
    if (m_detector) {
        blog(kLogInfo, "st_mobile_human_action_destroy");
        st_mobile_human_action_destroy(m_detector);
        m_detector = nullptr;
    }
    if (m_beautifier) {
        blog(kLogInfo, "st_mobile_beautify_destroy");
        st_mobile_beautify_destroy(m_beautifier);
        m_beautifier = nullptr;
    }
    if (m_sticker) {
        blog(kLogInfo, "st_mobile_sticker_destroy");
        st_mobile_sticker_destroy(m_sticker);
        m_sticker = nullptr;
    }
}

bool YaloRirada_Shangtang::InitSt() {
    blog(kLogInfo, "YaloRirada_Shangtang::InitSt()...");
    // A fresh set-up replaces the handles of an earlier one.
    DestroyHandles();
    std::string base = rirada::WideToNarrow(rirada::GetExeDirectory());
    std::replace(base.begin(), base.end(), '\\', '/');

    int rc = st_mobile_human_action_create((base + kFaceModel).c_str(), kDetectorCreateFlags, &m_detector);
    if (rc != ST_OK) {
        blog(kLogError, "fail to init human_action handle:%d", rc);
        m_detector = nullptr;
        return false;
    }
    for (const auto& sub : kSubModels) {
        rc = st_mobile_human_action_add_sub_model(m_detector, (base + sub.path).c_str());
        if (rc != ST_OK) blog(kLogError, sub.failure, rc);
    }
    rc = st_mobile_beautify_create(&m_beautifier);
    if (rc != ST_OK) {
        blog(kLogError, "fail st_mobile_beautify_create:%d", rc);
        m_beautifier = nullptr;
        return false;
    }
    for (size_t i = 0; i < 17; ++i) {
        BeautyDefault d{kBeautyDefaults[i].param, m_beautyDefaults[i]};
        st_mobile_beautify_setparam(m_beautifier, d.param, defaultValue(d));
    }
    rc = st_mobile_sticker_create(&m_sticker);
    if (rc != ST_OK) {
        blog(kLogError, "fail st_mobile_sticker_create:%d", rc);
        m_sticker = nullptr;
        return false;
    }
    st_mobile_human_action_setparam(m_detector, 2, 0.35f);
    blog(kLogInfo, "YaloRirada_Shangtang::InitSt() finished.");
    return true;
}

bool YaloRirada_Shangtang::UnInit() {
    blog(kLogInfo, "YaloRirada_Shangtang UnInit...");
    DestroyHandles();
    if (m_glReady) {
        m_glReady = false;
        // The window and textures are shared: only the last filter that set
        // GL up tears it down.
        if (rirada::removeGlUser())
            blog(kLogInfo, "unInitGL");
        else
            blog(kLogInfo, "unInitGL deferred: other filters still use GL");
    }
    blog(kLogInfo, "YaloRirada_Shangtang UnInit Finished.");
    return true;
}

bool YaloRirada_Shangtang::Config(int32_t type, float value) {
    if (type == 1) value *= 2.0f;
    if (type == 5) {
        blog(kLogInfo, "Config[ST_BEAUTIFY_ROUND_EYE_RATIO] type:%d v:%f", type, static_cast<double>(value));
        int rc = st_mobile_beautify_setparam(m_beautifier, 12, value);
        blog(kLogInfo, "Config[ST_BEAUTIFY_ROUND_EYE_RATIO] ret:%d", rc);
    }
    blog(kLogInfo, "Config type:%d v:%f", type, static_cast<double>(value));
    int rc = st_mobile_beautify_setparam(m_beautifier, type, value);
    blog(kLogInfo, "Config ret:%d", rc);
    return true;
}

bool YaloRirada_Shangtang::HumanActionConfig(int32_t type, int32_t value) {
    blog(kLogInfo, "HumanActionConfig type:%d v:%d", type, value);
    int rc = st_mobile_human_action_setparam(m_detector, type, static_cast<float>(value));
    blog(kLogInfo, "HumanActionConfig ret:%d", rc);
    return true;
}

void YaloRirada_Shangtang::GetFaceRect(bool* valid, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    if (valid) *valid = m_faceValid.load();
    if (x) *x = m_faceX.load();
    if (y) *y = m_faceY.load();
    if (width) *width = m_faceWidth.load();
    if (height) *height = m_faceHeight.load();
}

YaloRirada_Shangtang::LockResult YaloRirada_Shangtang::TryLock() {
    int rc = pthread_mutex_trylock(&m_lock);
    if (rc == 0) return LockResult::Locked;
    if (rc == EBUSY) return LockResult::Busy;
    blog(kLogError, "YaloRirada_Shangtang lock error:%d", rc);
    return LockResult::Failed;
}

bool YaloRirada_Shangtang::ProcessBGR(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) {
    return Process(Operation::BGR, frame, width, height, faceCount);
}

bool YaloRirada_Shangtang::ProcessSticker(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) {
    return Process(Operation::Sticker, frame, width, height, faceCount);
}

bool YaloRirada_Shangtang::ProcessRGBA(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) {
    return Process(Operation::RGBA, frame, width, height, faceCount);
}

bool YaloRirada_Shangtang::Process(Operation op, uint8_t* frame, int32_t width, int32_t height,
                                   int32_t* faceCount) {
    const st_pixel_format format = op == Operation::BGR ? ST_PIX_FMT_BGR888 : ST_PIX_FMT_RGBA8888;
    const int32_t stride = width * (op == Operation::BGR ? 3 : 4);
    const FailureSite detectSite =
        op == Operation::BGR ? kDetectBGR : (op == Operation::Sticker ? kDetectSticker : kDetectRGBA);

    int rc = st_mobile_human_action_detect(m_detector, frame, format, width, height, stride, ST_CLOCKWISE_ROTATE_0,
                                           m_detectMask, &m_detectResult);
    if (rc != ST_OK) {
        if (shouldLogFailure(detectSite))
            blog(kLogError, "st_mobile_human_action_detect Failed! ret:%d w:%d h%d", rc, width, height);
        return false;
    }
    if (faceCount) *faceCount = m_detectResult.face_count;
    m_outputResult = m_detectResult;

    LockResult lock = TryLock();
    if (lock == LockResult::Failed) return false;
    if (lock == LockResult::Locked) {
        if (op != Operation::Sticker) {
            rc = st_mobile_beautify_process_buffer(m_beautifier, frame, format, width, height, stride,
                                                   ST_CLOCKWISE_ROTATE_0, &m_detectResult, frame, format,
                                                   &m_outputResult);
            if (rc != ST_OK) {
                if (shouldLogFailure(op == Operation::BGR ? kBeautifyBGR : kBeautifyRGBA))
                    blog(kLogError, "st_mobile_beautify_process_buffer Failed! ret:%d w:%d h%d", rc, width, height);
                pthread_mutex_unlock(&m_lock);
                return false;
            }
        } else if (m_enableStiker) {
            if (m_packageChanged) {
                m_packageChanged = false;
                rc = st_mobile_sticker_change_package(m_sticker, m_packagePath, nullptr);
                if (rc != ST_OK) {
                    pthread_mutex_unlock(&m_lock);
                    blog(kLogError, "st_mobile_sticker_change_package Failed! path:%s", m_packagePath);
                    return false;
                }
            }
            rirada::PrepareTexture(frame, width, height, m_sourceTexture);
            rirada::PrepareTexture(nullptr, width, height, m_destinationTexture);
            rc = st_mobile_sticker_process_and_output_texture(
                m_sticker, m_sourceTexture, width, height, ST_CLOCKWISE_ROTATE_0, 0, m_stickerFlag ? 1 : 0,
                &m_outputResult, nullptr, m_destinationTexture, frame, ST_PIX_FMT_RGBA8888);
            if (rc != ST_OK) {
                pthread_mutex_unlock(&m_lock);
                blog(kLogError, "st_mobile_sticker_process_and_output_texture Failed! ret:%d", rc);
                return false;
            }
        }
        pthread_mutex_unlock(&m_lock);
    }

    if (op == Operation::BGR) {
        if (m_detectResult.face_count <= 0) {
            m_faceValid = false;
            m_faceX = -1;
            m_faceY = -1;
            m_faceWidth = -1;
            m_faceHeight = -1;
        } else if (m_outputResult.p_faces) {
            const st_rect_t& r = m_outputResult.p_faces[0].face106.rect;
            m_faceX = r.left;
            m_faceY = r.top;
            m_faceWidth = r.right - r.left;
            m_faceHeight = r.bottom - r.top;
            m_faceValid = true;
        }
    }
    return true;
}

void YaloRirada_Shangtang::SetSticker(const char* strZipFilePath, bool& stickerFlag) {
    blog(kLogInfo, "YaloRirada_Shangtang::SetSticker...");
    if (strZipFilePath && std::strlen(strZipFilePath) >= kPackagePathSize) {
        blog(kLogError, "YaloRirada_Shangtang::SetSticker path longer than %d characters refused",
             static_cast<int>(kPackagePathSize - 1));
        blog(kLogInfo, "YaloRirada_Shangtang::SetSticker finished.");
        return;
    }
    if (TryLock() == LockResult::Locked) {
        m_stickerFlag = stickerFlag;
        if (!strZipFilePath) {
            m_enableStiker = false;
            m_packagePath[0] = '\0';
        } else {
            m_enableStiker = true;
            m_packageChanged = true;
            std::memcpy(m_packagePath, strZipFilePath, std::strlen(strZipFilePath) + 1);
        }
        blog(kLogInfo, "YaloRirada_Shangtang::SetSticker strZipFilePath:%s", m_packagePath);
        blog(kLogInfo, "YaloRirada_Shangtang::SetSticker m_enableStiker:%d", m_enableStiker ? 1 : 0);
        blog(kLogInfo, "YaloRirada_Shangtang::SetSticker finished.");
        pthread_mutex_unlock(&m_lock);
    }
    blog(kLogInfo, "YaloRirada_Shangtang::SetSticker finished.");
}
