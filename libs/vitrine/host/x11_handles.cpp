/*
 * Passes on GLFW's X11 handles; the expose macro must come before glfw3native.h, which declares
 * these getters only then.
 */
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

#include "vitrine/host/native_window.hpp"

namespace vitrine::host {

void* x11_display() { return glfwGetX11Display(); }
unsigned long x11_window(GLFWwindow* window) { return glfwGetX11Window(window); }

}  // namespace vitrine::host
