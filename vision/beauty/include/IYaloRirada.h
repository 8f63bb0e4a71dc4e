#pragma once

// Beauty filter: face beautification and stickers on video frames.
//
// Call YaloRiradaMainThreadInit once from the main thread, create one filter
// per video stream with YaloRiradaCreate, call Init, then feed frames. Frames
// are processed in place, rows back to back. ProcessSticker issues OpenGL
// calls and runs on the thread of the first Init.

#include <cstdint>

class IYaloRirada {
public:
    virtual ~IYaloRirada() {}
    virtual bool Init(int32_t width, int32_t height) = 0;
    virtual bool UnInit() = 0;
    virtual bool Config(int32_t type, float value) = 0;
    virtual bool HumanActionConfig(int32_t type, int32_t value) = 0;
    virtual bool IsSupported() = 0;
    virtual void GetFaceRect(bool* valid, int32_t* x, int32_t* y, int32_t* width, int32_t* height) = 0;
    virtual void SetFlag(bool flag) = 0;
    // Packed BGR, 3 bytes a pixel.
    virtual bool ProcessBGR(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) = 0;
    // Packed RGBA, 4 bytes a pixel.
    virtual bool ProcessSticker(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) = 0;
    virtual bool ProcessRGBA(uint8_t* frame, int32_t width, int32_t height, int32_t* faceCount) = 0;
    // A null path switches the sticker off; a package is loaded by the next ProcessSticker.
    virtual void SetSticker(const char* strZipFilePath, bool& stickerFlag) = 0;
    virtual void SetStickerFlag(bool& stickerFlag) = 0;
};

extern "C" {
__attribute__((visibility("default"))) IYaloRirada* YaloRiradaCreate(int32_t index);
__attribute__((visibility("default"))) void YaloRiradaDestory(IYaloRirada** holder);
__attribute__((visibility("default"))) int32_t YaloRiradaMainThreadInit(int32_t sinit, const char* rootPath);
}
