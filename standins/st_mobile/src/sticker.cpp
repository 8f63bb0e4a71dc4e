// The stand-in sticker renderer: a package is one picture (a PNG file, or a
// zip archive holding one), drawn with its alpha over every face through a
// framebuffer object of the caller's OpenGL context.
#include <GL/gl3w.h>
#include <GLFW/glfw3.h>
#include <png.h>
#include <unzip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "st_mobile_sticker.h"
#include "st_state.h"

namespace {

constexpr size_t kMaxPackageBytes = 32u * 1024u * 1024u;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

struct Sticker {
    Picture picture;
    bool loaded = false;
    // GL objects, made in (and only deleted with) the context current when
    // the first frame was drawn.
    GLFWwindow* context = nullptr;
    GLuint program = 0;
    GLuint pictureTexture = 0;
    GLuint framebuffer = 0;
    GLuint vertexBuffer = 0;
    bool pictureUploaded = false;
};

bool decodePng(const std::vector<unsigned char>& bytes, Picture& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        return false;
    }
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.swap(rgba);
    return true;
}

bool endsWithPng(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".png";
}

// The first ".png" entry of the archive.
bool readPngFromZip(const std::string& path, std::vector<unsigned char>& out) {
    unzFile zip = unzOpen64(path.c_str());
    if (!zip) return false;
    bool found = false;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK && !found; rc = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[512];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        if (!endsWithPng(name) || info.uncompressed_size > kMaxPackageBytes) continue;
        if (unzOpenCurrentFile(zip) != UNZ_OK) break;
        out.resize(static_cast<size_t>(info.uncompressed_size));
        int got = out.empty() ? 0 : unzReadCurrentFile(zip, out.data(), static_cast<unsigned>(out.size()));
        unzCloseCurrentFile(zip);
        found = got >= 0 && static_cast<size_t>(got) == out.size();
    }
    unzClose(zip);
    return found;
}

bool loadPackage(const std::string& path, Picture& out) {
    std::vector<unsigned char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        char head[4] = {};
        in.read(head, 4);
        if (in.gcount() == 4 && head[0] == 'P' && head[1] == 'K') return readPngFromZip(path, bytes) && decodePng(bytes, out);
        in.clear();
        in.seekg(0, std::ios::end);
        auto size = in.tellg();
        if (size <= 0 || static_cast<size_t>(size) > kMaxPackageBytes) return false;
        in.seekg(0);
        bytes.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        if (!in) return false;
    }
    return decodePng(bytes, out);
}

GLuint compile(GLenum kind, const char* source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char text[512] = {};
        glGetShaderInfoLog(shader, sizeof text, nullptr, text);
        st_standin::logCall("sticker shader error: %s", text);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

bool prepareGl(Sticker& s) {
    GLFWwindow* current = glfwGetCurrentContext();
    if (!current) return false;
    if (s.context == current && s.program) return true;
    if (gl3wInit() != GL3W_OK) return false;
    s.context = current;
    static const char* kVertex =
        "#version 120\n"
        "attribute vec2 aPos;\n"
        "attribute vec2 aTex;\n"
        "varying vec2 vTex;\n"
        "void main() { vTex = aTex; gl_Position = vec4(aPos, 0.0, 1.0); }\n";
    static const char* kFragment =
        "#version 120\n"
        "uniform sampler2D uTex;\n"
        "varying vec2 vTex;\n"
        "void main() { gl_FragColor = texture2D(uTex, vTex); }\n";
    GLuint vs = compile(GL_VERTEX_SHADER, kVertex);
    GLuint fs = compile(GL_FRAGMENT_SHADER, kFragment);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return false;
    }
    s.program = glCreateProgram();
    glAttachShader(s.program, vs);
    glAttachShader(s.program, fs);
    glBindAttribLocation(s.program, 0, "aPos");
    glBindAttribLocation(s.program, 1, "aTex");
    glLinkProgram(s.program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(s.program, GL_LINK_STATUS, &linked);
    if (!linked) {
        glDeleteProgram(s.program);
        s.program = 0;
        return false;
    }
    glGenFramebuffers(1, &s.framebuffer);
    glGenBuffers(1, &s.vertexBuffer);
    s.pictureUploaded = false;
    return true;
}

// Draws texture over the rectangle (x0, y0)-(x1, y1) of clip space, the
// texture's first row at y0.
void drawQuad(Sticker& s, GLuint texture, float x0, float y0, float x1, float y1) {
    const float quad[] = {x0, y0, 0.0f, 0.0f, x1, y0, 1.0f, 0.0f, x0, y1, 0.0f, 1.0f, x1, y1, 1.0f, 1.0f};
    glBindBuffer(GL_ARRAY_BUFFER, s.vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(0));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), reinterpret_cast<void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void releaseGl(Sticker& s) {
    if (!s.context || glfwGetCurrentContext() != s.context) return;  // the context is gone: so are its objects
    if (s.program) glDeleteProgram(s.program);
    if (s.framebuffer) glDeleteFramebuffers(1, &s.framebuffer);
    if (s.vertexBuffer) glDeleteBuffers(1, &s.vertexBuffer);
    if (s.pictureTexture) glDeleteTextures(1, &s.pictureTexture);
}

}  // namespace

using st_standin::calls;
using st_standin::logCall;

extern "C" {

st_result_t st_mobile_sticker_create(st_handle_t* handle) {
    return st_standin::newHandle<Sticker>(handle, "sticker_create");
}

st_result_t st_mobile_sticker_change_package(st_handle_t handle, const char* zip_path, int* package_id) {
    logCall("sticker_change_package %s", zip_path ? zip_path : "(null)");
    if (!handle) return ST_E_HANDLE;
    auto* s = static_cast<Sticker*>(handle);
    if (!zip_path || !*zip_path) {
        s->loaded = false;
        s->picture = Picture{};
        return ST_OK;
    }
    Picture picture;
    std::ifstream probe(zip_path, std::ios::binary);
    if (!probe) return ST_E_FILE_NOT_FOUND;
    if (!loadPackage(zip_path, picture)) return ST_E_INVALID_FILE_FORMAT;
    s->picture = std::move(picture);
    s->loaded = true;
    s->pictureUploaded = false;
    if (package_id) *package_id = 1;
    return ST_OK;
}

st_result_t st_mobile_sticker_process_and_output_texture(st_handle_t handle, unsigned int src, int width, int height,
                                                         st_rotate_type rotate, int need_mirror, int show_without_face,
                                                         const st_mobile_human_action_t* human, void* input_event,
                                                         unsigned int dst, unsigned char* img_out,
                                                         st_pixel_format fmt_out) {
    (void)rotate;
    (void)need_mirror;
    (void)input_event;
    if (!handle) return ST_E_HANDLE;
    if (width <= 0 || height <= 0 || (img_out && fmt_out != ST_PIX_FMT_RGBA8888)) return ST_E_INVALIDARG;
    auto* s = static_cast<Sticker*>(handle);
    if (!prepareGl(*s)) return ST_E_NO_CONTEXT;
    if (!glIsTexture(src) || !glIsTexture(dst)) return ST_E_INVALIDARG;

    if (s->loaded && !s->pictureUploaded) {
        if (!s->pictureTexture) glGenTextures(1, &s->pictureTexture);
        glBindTexture(GL_TEXTURE_2D, s->pictureTexture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, s->picture.width, s->picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     s->picture.rgba.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        s->pictureUploaded = true;
    }

    glBindFramebuffer(GL_FRAMEBUFFER, s->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dst, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return ST_E_FAIL;
    }
    glViewport(0, 0, width, height);
    glUseProgram(s->program);
    glUniform1i(glGetUniformLocation(s->program, "uTex"), 0);
    glDisable(GL_BLEND);
    drawQuad(*s, src, -1.0f, -1.0f, 1.0f, 1.0f);

    if (s->loaded) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        auto clip = [](int v, int size) { return static_cast<float>(v) / static_cast<float>(size) * 2.0f - 1.0f; };
        const int faces = human && human->p_faces ? std::min(human->face_count, ST_MOBILE_MAX_FACES) : 0;
        for (int i = 0; i < faces; ++i) {
            const st_rect_t& r = human->p_faces[i].face106.rect;
            drawQuad(*s, s->pictureTexture, clip(r.left, width), clip(r.top, height), clip(r.right, width),
                     clip(r.bottom, height));
        }
        if (faces <= 0 && show_without_face) {
            const int left = (width - s->picture.width) / 2, top = (height - s->picture.height) / 2;
            drawQuad(*s, s->pictureTexture, clip(left, width), clip(top, height), clip(left + s->picture.width, width),
                     clip(top + s->picture.height, height));
        }
        glDisable(GL_BLEND);
    }
    if (img_out) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, img_out);
    }
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR ? ST_OK : ST_E_FAIL;
}

void st_mobile_sticker_destroy(st_handle_t handle) {
    if (handle) releaseGl(*static_cast<Sticker*>(handle));
    st_standin::deleteHandle<Sticker>(handle, "sticker_destroy");
}

}  // extern "C"
