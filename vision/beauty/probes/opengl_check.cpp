// Exits 0 when a hidden GLFW window gets an OpenGL context of at least
// version 2.1 with GLSL 1.20 on this machine's driver, 1 otherwise.
#include <GL/gl.h>
#include <GLFW/glfw3.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {
float leadingNumber(const GLubyte* text) {
    if (!text) return 0.0f;
    std::istringstream in(reinterpret_cast<const char*>(text));
    float v = 0.0f;
    in >> v;
    return v;
}
}  // namespace

int main() {
    if (!glfwInit()) return 1;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(10, 10, "opengl_check", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    const float gl = leadingNumber(glGetString(GL_VERSION));
    const float glsl = leadingNumber(glGetString(0x8B8C /* GL_SHADING_LANGUAGE_VERSION */));
    std::printf("OpenGL %.2f GLSL %.2f\n", static_cast<double>(gl), static_cast<double>(glsl));
    glfwDestroyWindow(window);
    glfwTerminate();
    return gl >= 2.1f && glsl >= 1.2f ? 0 : 1;
}
