// A fixture for tests of the runtime's GL helpers: one headless GL 4.1 core
// debug context per test, failing the test on any GL error it reports.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "player/session/GLContext.h"
#include "runtime/GL.h"

class GLContextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(context.Create()) << context.CreationError(); }
    void TearDown() override {
        EXPECT_EQ(context.ErrorCount(), 0u) << context.ErrorReport();
        context.Destroy();
    }

    // RGBA floats of a w x h region of the framebuffer bound for reading.
    static std::vector<float> ReadFloats(GLuint framebuffer, int w, int h) {
        std::vector<float> pixels(static_cast<size_t>(w) * h * 4);
        GLint previous = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, pixels.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previous));
        return pixels;
    }

    vadaz::GLContext context;
};
