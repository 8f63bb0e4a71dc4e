#include "ypp_gl_program.h"

#include "ypepper/gles2.h"
#include "ypphelper.h"

namespace YPPHelper {

GLuint CompileShader(GLenum type, const std::string& source, pp::Instance* instance) {
    GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    GLint length = GLint(source.size());  // the text itself, without the terminating zero
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[1024] = {0};
        glGetShaderInfoLog(shader, sizeof(info) - 1, nullptr, info);
        YPP_LOG_ERROR(std::string(type == GL_VERTEX_SHADER ? "vertex" : "fragment") + " shader compile failed: " + info,
                      instance);
    }
    return shader;
}

bool LinkProgram(GLuint program, pp::Instance* instance) {
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[1024] = {0};
        glGetProgramInfoLog(program, sizeof(info) - 1, nullptr, info);
        YPP_LOG_ERROR(std::string("program link failed: ") + info, instance);
        return false;
    }
    return true;
}

GLuint BuildProgram(const std::string& vertexSource, const std::string& fragmentSource, pp::Instance* instance) {
    GLuint program = glCreateProgram();
    GLuint vs = CompileShader(GL_VERTEX_SHADER, vertexSource, instance);
    glAttachShader(program, vs);
    glDeleteShader(vs);
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragmentSource, instance);
    glAttachShader(program, fs);
    glDeleteShader(fs);
    LinkProgram(program, instance);
    glGetError();
    return program;
}

}  // namespace YPPHelper
