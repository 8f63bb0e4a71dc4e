// The GLES2 shader and program step the plug-ins' renderers share: shader sources are
// passed with their length, and compile and link failures are written to the log with
// the driver's own message. Call with the plug-in's context current.
#pragma once

#include <string>

#include <GLES2/gl2.h>

namespace pp {
class Instance;
}

namespace YPPHelper {

// A compiled shader of the given type; on a compile failure the shader is still
// returned (linking it fails) and the compiler's log is written.
GLuint CompileShader(GLenum type, const std::string& source, pp::Instance* instance);
// Links program and tells whether it linked; a failure writes the linker's log.
bool LinkProgram(GLuint program, pp::Instance* instance);
// A program from a vertex and a fragment shader (each deleted once attached); the
// program is returned even when it did not link (drawing with it draws nothing).
GLuint BuildProgram(const std::string& vertexSource, const std::string& fragmentSource, pp::Instance* instance);

}  // namespace YPPHelper
