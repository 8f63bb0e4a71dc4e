#pragma once

#include <GL/gl3w.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "IYaloRirada.h"
#include "st_mobile_beautify.h"
#include "st_mobile_human_action.h"
#include "st_mobile_sticker.h"

// The beauty filter over the st_mobile detector, beautifier and sticker
// renderer.
class YaloRirada_Shangtang : public IYaloRirada {
public:
    YaloRirada_Shangtang();
    ~YaloRirada_Shangtang() override;

    bool Init(int32_t width, int32_t height) override;
    bool UnInit() override;
    bool Config(int32_t type, float value) override;
    bool HumanActionConfig(int32_t type, int32_t value) override;
    bool IsSupported() override { return true; }
    void GetFaceRect(bool* valid, int32_t* x, int32_t* y, int32_t* width, int32_t* height) override;
    void SetFlag(bool flag) override { m_flag = flag; }
    bool ProcessBGR(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) override;
    bool ProcessSticker(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) override;
    bool ProcessRGBA(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) override;
    void SetSticker(const char* strZipFilePath, bool& stickerFlag) override;
    void SetStickerFlag(bool& stickerFlag) override { m_stickerFlag = stickerFlag; }

    // The filter lock, for tests that hold it from another thread.
    pthread_mutex_t* filterLockForTesting() { return &m_lock; }
    static void resetFailureCountersForTesting();

    static constexpr size_t kPackagePathSize = 260;

private:
    enum class Operation { BGR, Sticker, RGBA };
    enum class LockResult { Locked, Busy, Failed };

    bool InitSt();
    void DestroyHandles();
    bool Process(Operation op, uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount);
    LockResult TryLock();

    bool m_glReady = false;
    st_handle_t m_detector = nullptr;
    st_handle_t m_beautifier = nullptr;
    int32_t m_beautyDefaults[17];
    pthread_mutex_t m_lock;
    bool m_enableStiker = false;
    bool m_packageChanged = false;
    std::atomic<bool> m_stickerFlag{false};
    char m_packagePath[kPackagePathSize] = {};
    st_handle_t m_sticker = nullptr;
    st_mobile_human_action_t m_detectResult{};
    st_mobile_human_action_t m_outputResult{};
    uint64_t m_detectMask = 0xffffff;
    GLuint m_sourceTexture = static_cast<GLuint>(-1);
    GLuint m_destinationTexture = static_cast<GLuint>(-1);
    std::atomic<bool> m_faceValid{false};
    std::atomic<int32_t> m_faceX{-1};
    std::atomic<int32_t> m_faceY{-1};
    std::atomic<int32_t> m_faceWidth{-1};
    std::atomic<int32_t> m_faceHeight{-1};
    std::atomic<bool> m_flag{false};
};

// Process-wide state of the exports.
namespace rirada {
extern std::atomic<int32_t> startupState;
}
