#pragma once

// The filter's hidden OpenGL context (GLFW window, software fallback), the
// textures frames are uploaded into, and the start-up probe programs of the
// resource folder "yalorirada" beside the host program.

#include <GL/gl3w.h>

#include <string>

namespace rirada {

bool InitGL();
void unInitGL();
// The software fallback; throws std::runtime_error with the failure text.
void InitMesaGL();
bool PrepareTexture(const unsigned char* rgba, int width, int height, GLuint& texture);
bool CheckOpenGL();
bool CheckRuntime(bool* fma, bool* avx);
void CheckCpuFeatures();
// The folder of the host program, with its trailing separator.
std::u16string GetExeDirectory();
// Text for the file system calls (UTF-8 here); empty when longer than 1,023 bytes.
std::string WideToNarrow(const std::u16string& text);
bool ParseFloat(const std::string& text, float& value);

// Filters that use the shared GL: the last to leave tears it down.
void addGlUser();
// true when the caller was the last user and the GL was torn down.
bool removeGlUser();

// Time limit of one probe run, in milliseconds: the environment variable
// YALORIRADA_PROBE_TIMEOUT_MS, 10,000 by default.
int probeTimeoutMs();

namespace testing {
// Replaces the host program's folder (with trailing "/"); empty restores it.
void setExeDirectory(const std::string& folder);
// Replaces the version texts the driver reports; empty restores them.
void setReportedVersions(const std::string& glVersion, const std::string& glslVersion);
void setProbeTimeoutMs(int ms);  // 0 restores the setting
int textureAllocations();
int textureUploads();
int probeRuns();
bool sharedWindowExists();
int glUsers();
}  // namespace testing

}  // namespace rirada
