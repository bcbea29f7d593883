/*
 * Makes chosen GL calls of a plugin fail and notes when the plugin carries on regardless. Each
 * call that could fail goes through Reach, which numbers it, records it and decides whether it
 * fails; the callers then queue an error, refuse a framebuffer or skip the driver. StartFaults
 * resets the shared state and switches this on, StopFaults switches it off, and the results stay
 * readable until the next start. One mutex guards that state and is not recursive, so helpers that
 * lock must be called without it.
 */
#include "player/interposer/Internal.h"

namespace vadaz::interposer {

const char* FaultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::Allocation: return "allocation";
        case FaultKind::FramebufferCheck: return "framebuffer check";
        case FaultKind::ShaderCompile: return "shader compile";
        case FaultKind::ProgramLink: return "program link";
    }
    return "?";
}

namespace {

// A fault point reached: answers whether it fails. describe runs only while
// faults are on.
template <typename Describe>
bool Reach(FaultKind kind, const Describe& describe) {
    // The flag is tested first and without the lock, to keep calls cheap while faults are off.
    // Calls made outside the plugin are not numbered.
    if (!faulting.load(std::memory_order_relaxed) || !InsidePlugin()) return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    const int index = static_cast<int>(s.points.size());
    // describe runs with the mutex held, so it must not call anything that locks it.
    s.points.push_back({kind, describe()});
    // With failAt 2, persistent, and the kinds allocation, compile, allocation, compile,
    // allocation, points 2 and 4 fail; without persistent only 2 does. A negative failAt fails
    // nothing and just lists the points. The kind is looked up only once index is past failAt, so
    // that element exists.
    const bool fail = s.failAt >= 0 &&
                      (index == s.failAt ||
                       (s.persistent && index > s.failAt && kind == s.points[static_cast<std::size_t>(s.failAt)].kind));
    if (fail) ++s.injected;
    return fail;
}

}  // namespace

void RaiseError(GLenum error) {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.pendingErrors.push_back(error);
}

// Reach has released the mutex by the time RaiseError takes it. The text reads like glTexImage2D
// 256x128 GL_RGBA8, with depth shown only above 1.
bool AllocationFails(const char* call, GLsizei width, GLsizei height, GLsizei depth, unsigned format) {
    const bool fail = Reach(FaultKind::Allocation, [&] {
        std::string text = std::string(call) + " " + std::to_string(width) + "x" + std::to_string(height);
        if (depth > 1) text += "x" + std::to_string(depth);
        return text + " " + FormatName(format);
    });
    if (fail) RaiseError(GL_OUT_OF_MEMORY);
    return fail;
}

// A draw into a framebuffer the plugin was told is incomplete: dropped, with
// the error a driver raises, and noted.
bool DrawRefused(const char* call, bool alsoRead) {
    if (!faulting.load(std::memory_order_relaxed) || !InsidePlugin()) return false;
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // With nothing refused, the usual case, the draw is spared the binding queries below. The
        // lock is released before those go to the driver.
        if (s.refusedFramebuffers.empty()) return false;
    }
    const GLuint draw = BoundObject(GL_DRAW_FRAMEBUFFER_BINDING);
    const GLuint read = alsoRead ? BoundObject(GL_READ_FRAMEBUFFER_BINDING) : 0;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Searched afresh, since the map may have changed while unlocked. The draw framebuffer is
    // tried first, so it is the one named if both were refused.
    auto found = s.refusedFramebuffers.find(draw);
    if (found == s.refusedFramebuffers.end() && alsoRead) found = s.refusedFramebuffers.find(read);
    if (found == s.refusedFramebuffers.end()) return false;
    // Points are stored from 0 but numbered from 1 in the text. The stored index stays valid
    // because points is cleared only together with the refusals.
    s.misuses.push_back(std::string(call) + " into framebuffer " + std::to_string(found->first) +
                        " after its check answered incomplete at fault point " + std::to_string(found->second + 1) +
                        " (" + s.points[static_cast<std::size_t>(found->second)].call + ")");
    // Pushed directly because the mutex is already held; RaiseError would deadlock.
    s.pendingErrors.push_back(GL_INVALID_FRAMEBUFFER_OPERATION);
    return true;
}

bool BufferAllocationFails(GLsizeiptr size) {
    const bool fail = Reach(FaultKind::Allocation, [&] { return "glBufferData " + std::to_string(size) + " bytes"; });
    if (fail) RaiseError(GL_OUT_OF_MEMORY);
    return fail;
}

bool TakeInjectedError(GLenum& error) {
    // Hazards can have errors waiting too, so the queue is skipped only when both switches are
    // off.
    if (!faulting.load(std::memory_order_relaxed) && !hazards.load(std::memory_order_relaxed)) return false;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.pendingErrors.empty()) return false;
    error = s.pendingErrors.front();
    s.pendingErrors.pop_front();
    return true;
}

GLenum CheckFramebuffer(GLenum target, GLenum (*next)(GLenum)) {
    if (!faulting.load(std::memory_order_relaxed) || !InsidePlugin()) return next(target);
    const GLuint framebuffer =
        BoundObject(target == GL_READ_FRAMEBUFFER ? GL_READ_FRAMEBUFFER_BINDING : GL_DRAW_FRAMEBUFFER_BINDING);
    State& s = S();
    const bool fail = Reach(FaultKind::FramebufferCheck,
                            [&] { return "glCheckFramebufferStatus of framebuffer " + std::to_string(framebuffer); });
    // Taken only after Reach, which locks the same mutex.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (fail) {
        s.refusedFramebuffers[framebuffer] = static_cast<int>(s.points.size()) - 1;
        return GL_FRAMEBUFFER_UNSUPPORTED;
    }
    // A check that is not failed lifts an earlier refusal, so a plugin that changes its
    // attachments and checks again may draw.
    s.refusedFramebuffers.erase(framebuffer);
    return next(target);
}

void ForgetFramebuffers(GLsizei n, const GLuint* names) {
    if (!faulting.load(std::memory_order_relaxed) || names == nullptr) return;
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (GLsizei i = 0; i < n; ++i) s.refusedFramebuffers.erase(names[i]);
}

bool CompileFails(GLuint shader) {
    return Reach(FaultKind::ShaderCompile, [&] { return "glCompileShader of shader " + std::to_string(shader); });
}

bool LinkFails(GLuint program) {
    return Reach(FaultKind::ProgramLink, [&] { return "glLinkProgram of program " + std::to_string(program); });
}

void StartFaults(int failAt, bool persistent) {
    State& s = S();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.failAt = failAt;
        s.persistent = persistent;
        s.points.clear();
        s.injected = 0;
        s.pendingErrors.clear();
        s.refusedFramebuffers.clear();
        s.misuses.clear();
    }
    // Set after the reset, so no call is numbered against the previous run.
    faulting.store(true);
}

void StopFaults() {
    faulting.store(false);
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Undelivered errors and refusals must not leak into later calls. Points, the injected count
    // and misuses are kept for reading.
    s.pendingErrors.clear();
    s.refusedFramebuffers.clear();
}

std::vector<FaultPoint> FaultPointsReached() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.points;
}

int FaultsInjected() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.injected;
}

std::vector<std::string> FaultMisuses() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.misuses;
}

}  // namespace vadaz::interposer
