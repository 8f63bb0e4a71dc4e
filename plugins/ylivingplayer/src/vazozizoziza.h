// The live player instance: page requests and replies, the player core's events as page
// messages, and the frame copy of the shown picture.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <GLES2/gl2.h>

#include "ypepper/pp.h"

class ILivingModule;

namespace yalo_player_interface {
class IYALOPlayerInterface;
}

// The part of a core frame an instance shows or sends; a negative member means none
// (for the show rectangle: the whole frame).
struct PlayerRect {
    int32_t x = -1;
    int32_t y = -1;
    int32_t w = -1;
    int32_t h = -1;
    bool anyNegative() const { return x < 0 || y < 0 || w < 0 || h < 0; }
};

enum ViewRole : int { kRoleStream = 0, kRoleHead = 1, kRoleUnassigned = 2 };

class YALOVazoziZoziza;

// The process-wide map from instance to view role and its lock (the role map lock).
struct PlayerRoleMap {
    static std::recursive_mutex& lock();
    static std::map<YALOVazoziZoziza*, ViewRole>& map();  // only under lock()
};

class YALOVazoziZoziza : public pp::Instance, public pp::Graphics3DClient {
public:
    YALOVazoziZoziza(PP_Instance instance, ILivingModule* module);
    ~YALOVazoziZoziza() override;

    bool Init(uint32_t argc, const char* argn[], const char* argv[]) override;
    void DidChangeView(const pp::View& view) override;
    void HandleMessage(const pp::Var& message) override;
    void Graphics3DContextLost() override;

    // Frame thread: copies the show rectangle of a core frame (BGRA, rows from the top).
    virtual void CopyFrame(const uint8_t* pixels, int width, int height);
    // Frame thread: sends the head rectangle of a core frame to the head view.
    void SendHeadFrame(const uint8_t* pixels, int width, int height);
    // Main thread: paints the last copied frame (GLES2, or Graphics2D without GL).
    virtual void DrawFrame();
    // Channel reader thread: one head message (context: the instance).
    static void OnHeadData(void* context, const uint8_t* data, size_t size);
    // Completion of every swap and flush.
    void DidFlush(int32_t result);

    // Player core events (through the module, its lock held).
    virtual void OnPlayerStart(void* context, unsigned int time);
    virtual void OnPlayerConnected(void* context, int value);
    virtual void OnPlayerConnectFailed(void* context, int value, int reserved);
    virtual void OnPlayerDisconnect(void* context, int code);
    virtual void OnPlayerMaxDulationTime(void* context, int ms);
    virtual void OnPlayerDulation(void* context, int ms);
    virtual void OnPlayerPause(void* context);
    virtual void OnPlayerResume(void* context);
    virtual void OnPlayerStop(void* context, int code);
    virtual void OnPlayerVolumn(void* context, int volume);
    virtual void OnError(void* context, int code);
    virtual void OnWarning(void* context, int code);
    virtual void OnBuffering(void* context);
    virtual void OnCompleted(void* context, int code);
    virtual void OnAudioUnfluency(void* context, const char* text);
    virtual void OnVideoUnfluency(void* context, const char* text);
    virtual void OnStreamUnixTime(void* context, unsigned int time);
    virtual void OnBufferingActive(void* context);
    virtual void OnVideoBuffering(void* context);
    virtual void OnVideoPlay(void* context);
    virtual void OnMicConnected(void* context, const char* roomid, const char* uid, int falseMic);
    virtual void OnMicDisConnected(void* context, const char* roomid, const char* uid);
    virtual void OnMicFailed(void* context, int code, const char* msg);
    virtual void OnMicTrace(void* context, int code, const char* msg);
    virtual void OnUpdateSdpSuccess(void* context);
    virtual void OnReserved(int value);

    // Posts {"callback": <latest request's callback>, "parameters": {"code", "msg"}}.
    void MessageReturn(int code, const std::u16string& msg);

    // Reports one point to the page as a "dotData" event; cost -1 is left out.
    void dotPoint(int action, int cost, const std::string& extra);
    // Keeps the first IPv4 address of host as the pull address of later reports.
    void getHostIP(const std::string& host);
    // Main thread, role map lock held: plays the kept URL again with its host resolved.
    void reStartplay();
    // Tells the page an automatic restart begins.
    void OnRestartPlay();

    void SetShowRect(int32_t x, int32_t y, int32_t w, int32_t h);
    void SetHeadRect(int32_t x, int32_t y, int32_t w, int32_t h);

    // Paints the current frame scaled to fit and centred on the background colour.
    pp::ImageData MakeImage(const pp::Size& size);
    void ClearToBackground(pp::ImageData* image);

    // The surface a view of w x h needs: at least 1920 x 1080, then steps of 300.
    static int32_t SurfaceWidthFor(int32_t w);
    static int32_t SurfaceHeightFor(int32_t h);
    // Width the frame takes in the view when it fills the view's height; 0 without a frame.
    static float FittedWidth(int32_t frameW, int32_t frameH, int32_t viewW, int32_t viewH);
    // Whether a head message of this length is a whole picture of width x height.
    static bool HeadMessageValid(const uint8_t* data, size_t size, int32_t* width, int32_t* height);

    ILivingModule* module() const { return m_module; }
    void DetachModule();  // under m_cs: the module is going away
    bool alive() const { return m_alive.load(); }
    // Frames copied by CopyFrame so far.
    uint64_t copiedFrames() const { return m_copiedFrames.load(); }

private:
    using Handler = void (YALOVazoziZoziza::*)(const pp::Var& parameters);
    struct Params;

    void StartPlayer(const pp::Var& parameters);
    void StopPlayer(const pp::Var& parameters);
    void SetVolumn(const pp::Var& parameters);
    void GetVolumn(const pp::Var& parameters);
    void SetMode(const pp::Var& parameters);
    void Snipping(const pp::Var& parameters);
    void GetPlayerUtcTime(const pp::Var& parameters);
    void StartMic(const pp::Var& parameters);
    void LeaveRoom(const pp::Var& parameters);
    void MuteMic(const pp::Var& parameters);
    void CloseMic(const pp::Var& parameters);
    void UpdateSdp(const pp::Var& parameters);
    void SetTargetDelay(const pp::Var& parameters);
    void setMute(const pp::Var& parameters);

    // The player object through the module's entry object; null without one.
    yalo_player_interface::IYALOPlayerInterface* player();
    // A page command's call on the player object, under m_cs: without one it
    // warns "module is null" and gives kCodeNoModule; else what |call| gives
    // (0 for a call that gives nothing).
    template <class Call>
    int WithCore(Call&& call);
    // Answers a command: a failure code is logged ("failed:<code>") and
    // answered with |failed|, success with an empty text.
    void AnswerCode(int code, const char16_t* failed);
    void PostText(const std::string& text);
    // Posts an event message; liveevent adds "liveevent": "true".
    void PostEvent(const std::string& type, bool liveevent, const std::string& function,
                   const std::vector<std::pair<std::string, std::string>>& textFields = {},
                   const std::vector<std::pair<std::string, int64_t>>& numberFields = {}, bool logEnterLeave = true);
    std::string CoreLogFolder() const;
    // Drawing (main thread).
    void DoDidChangeView();
    void CreateContext();
    void InitGL();
    void CreateTexture(GLuint* texture, int unit);
    void CreateTextures();
    void UpdateVertices();
    void UploadAndDraw(const uint8_t* buffer, int32_t width, int32_t height);
    // The kept picture on the surface at once (the empty view without one); takes m_frameMutex.
    void DrawCurrentPicture();
    void DrawRGB();
    void DrawRGB_Header();
    void DrawWith(GLuint program, const char* sampler, int unit);
    void SwapWithFlush();
    void FlushDone(int32_t result, uint64_t generation);
    void MakeCurrent();
    float FittedWidthNow() const;  // under m_frameMutex
    int SnipTo(const std::string& path);

    ILivingModule* m_module;
    std::recursive_mutex* m_cs = nullptr;
    std::mutex m_frameMutex;
    pp::CompletionCallbackFactory<YALOVazoziZoziza> m_callbackFactory;

    std::string m_callback;
    std::string m_url, m_uid, m_lessonId;
    int32_t m_timeSpacing = -1, m_volumeSpacing = -1, m_speakerIndex = -1;
    std::mutex m_pullIpMutex;  // the pull address is read on the core's threads
    std::string m_pullIp;

    PlayerRect m_showRect, m_headRect;
    std::vector<uint8_t> m_frameBuf;
    int32_t m_frameWidth = 0, m_frameHeight = 0;
    std::atomic<uint64_t> m_copiedFrames{0};
    std::vector<uint8_t> m_headBuf;
    int32_t m_headWidth = 0, m_headHeight = 0;
    std::vector<uint8_t> m_scaleBuf;
    int32_t m_scaleWidth = 0, m_scaleHeight = 0;
    int32_t m_viewWidth = 0, m_viewHeight = 0, m_viewX = 0, m_viewY = 0;
    bool m_fullscreen = false;
    pp::ImageData m_snapshot;
    pp::ImageData m_spareImage;  // Graphics2D path: the next picture's image

    int32_t m_surfaceWidth = 0, m_surfaceHeight = 0;
    int32_t m_textureWidth = 0, m_textureHeight = 0;
    pp::Graphics3D m_context;
    pp::Graphics2D m_graphics2d;
    std::atomic<bool> m_glReady{false};
    bool is_context_bound_ = false;
    std::atomic<bool> m_flushPending{false};
    bool m_repaintPending = false;
    std::atomic<bool> m_frameHeld{false};
    bool m_contextSized = false;
    uint64_t m_surfaceGeneration = 0;  // a completion of an older surface is ignored
    GLuint m_headProgram = 0, m_streamProgram = 0, m_vertexBuffer = 0, m_headTexture = 0, m_streamTexture = 0;

    std::atomic<bool> m_alive{false};
    int m_glMode = 1;
    bool m_streamView = true;
    int m_viewMode = 0;
    std::atomic<bool> m_restartTried{false};
    std::atomic<bool> m_bufferingPending{true};
    std::atomic<bool> m_snipping{false};
    uint32_t m_background = 0xFF282828u;
    float m_clearColour[3] = {0.15625f, 0.15625f, 0.15625f};
};

// The per-frame callback handed to the player core: every registered instance copies
// its part of the frame.
void OnPlayerFrame(unsigned char* pixels, int width, int height);
// Main-thread callbacks posted from the core's threads (data: the instance).
void RestartOnMainThread(void* instance, int32_t result);
void DrawOnMainThread(void* instance, int32_t result);
