// Windows: the host's own GL calls go to the driver directly, so the
// interposer stands only between the plugin DLL and the system. Once the DLL
// is loaded its import address table is rewritten: the GL functions it takes
// from opengl32.dll by name, wglGetProcAddress (through which GLEW finds the
// rest: it answers our definitions where we have one), the system clocks, and
// GetProcAddress (a C runtime may look a clock up by name).
#if defined(_WIN32)

#include <cstring>

#include "player/interposer/Internal.h"
#include "player/interposer/PluginClock.h"

namespace vadaz::interposer {

namespace {

// A function found by name, as the type it has (through void*: the found
// type says nothing about the real one).
template <typename F>
F As(FARPROC found) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(found));
}

HMODULE OpenGL() {
    static const HMODULE module = LoadLibraryA("opengl32.dll");
    return module;
}

HMODULE Kernel() {
    static const HMODULE module = GetModuleHandleA("kernel32.dll");
    return module;
}

using WglLookup = PROC(WINAPI*)(LPCSTR);

WglLookup DriverLookup() {
    static const auto lookup = As<WglLookup>(GetProcAddress(OpenGL(), "wglGetProcAddress"));
    return lookup;
}

// Some drivers answer small numbers or -1 for "no such function".
bool Valid(PROC p) {
    const auto value = reinterpret_cast<std::intptr_t>(p);
    return value != 0 && value != 1 && value != 2 && value != 3 && value != -1;
}

bool SameName(const char* a, const char* b) { return lstrcmpiA(a, b) == 0; }

}  // namespace

bool Available() { return true; }

void* NextEntry(const char* name) {
    if (FARPROC f = GetProcAddress(OpenGL(), name)) return reinterpret_cast<void*>(f);
    const WglLookup lookup = DriverLookup();
    if (lookup == nullptr) return nullptr;
    const PROC p = lookup(name);
    return Valid(p) ? reinterpret_cast<void*>(p) : nullptr;
}

}  // namespace vadaz::interposer

using namespace vadaz::interposer;

// ---- the clocks -------------------------------------------------------------------

namespace {

constexpr std::int64_t kFileTimeAt1970 = 116444736000000000;  // 100 ns steps from 1601 to 1970

void ToFileTime(std::int64_t nanos, LPFILETIME out) {
    const auto ticks = static_cast<std::uint64_t>(nanos / 100 + kFileTimeAt1970);
    out->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

std::int64_t Milliseconds(std::int64_t nanos) { return nanos / 1000000; }

using FileTimeFn = void(WINAPI*)(LPFILETIME);
using DwordFn = DWORD(WINAPI*)();

void WINAPI OurGetSystemTimeAsFileTime(LPFILETIME out) {
    std::int64_t nanos = 0;
    if (PluginClockReading(nanos)) return ToFileTime(nanos, out);
    GetSystemTimeAsFileTime(out);
}

void WINAPI OurGetSystemTimePreciseAsFileTime(LPFILETIME out) {
    static const auto next = As<FileTimeFn>(GetProcAddress(Kernel(), "GetSystemTimePreciseAsFileTime"));
    std::int64_t nanos = 0;
    if (PluginClockReading(nanos)) return ToFileTime(nanos, out);
    if (next != nullptr) return next(out);
    GetSystemTimeAsFileTime(out);
}

BOOL WINAPI OurQueryPerformanceCounter(LARGE_INTEGER* out) {
    std::int64_t nanos = 0;
    if (!PluginClockReading(nanos)) return QueryPerformanceCounter(out);
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return QueryPerformanceCounter(out);
    // Counts at the system's own frequency, so the plugin's conversions hold.
    const std::int64_t seconds = nanos / 1000000000, rest = nanos % 1000000000;
    out->QuadPart = seconds * frequency.QuadPart + rest * frequency.QuadPart / 1000000000;
    return TRUE;
}

ULONGLONG WINAPI OurGetTickCount64() {
    std::int64_t nanos = 0;
    if (PluginClockReading(nanos)) return static_cast<ULONGLONG>(Milliseconds(nanos));
    return GetTickCount64();
}

DWORD WINAPI OurGetTickCount() {
    std::int64_t nanos = 0;
    if (PluginClockReading(nanos)) return static_cast<DWORD>(Milliseconds(nanos));
    return GetTickCount();
}

DWORD WINAPI OurTimeGetTime() {
    static const auto next = As<DwordFn>(GetProcAddress(LoadLibraryA("winmm.dll"), "timeGetTime"));
    std::int64_t nanos = 0;
    if (PluginClockReading(nanos)) return static_cast<DWORD>(Milliseconds(nanos));
    return next != nullptr ? next() : GetTickCount();
}

struct Replacement {
    const char* name;
    void* function;
};

const Replacement kClocks[] = {
    {"GetSystemTimeAsFileTime", reinterpret_cast<void*>(&OurGetSystemTimeAsFileTime)},
    {"GetSystemTimePreciseAsFileTime", reinterpret_cast<void*>(&OurGetSystemTimePreciseAsFileTime)},
    {"QueryPerformanceCounter", reinterpret_cast<void*>(&OurQueryPerformanceCounter)},
    {"GetTickCount64", reinterpret_cast<void*>(&OurGetTickCount64)},
    {"GetTickCount", reinterpret_cast<void*>(&OurGetTickCount)},
    {"timeGetTime", reinterpret_cast<void*>(&OurTimeGetTime)},
};

void* OurClock(const char* name) {
    for (const Replacement& r : kClocks) {
        if (std::strcmp(r.name, name) == 0) return r.function;
    }
    return nullptr;
}

// ---- GL look-ups ----------------------------------------------------------------

// Ours where we have a definition and the driver has the function (a loader
// takes a non-null answer for "supported").
PROC WINAPI OurWglGetProcAddress(LPCSTR name) {
    const WglLookup lookup = DriverLookup();
    const PROC driver = lookup != nullptr ? lookup(name) : nullptr;
    if (Valid(driver)) {
        if (void* ours = WrappedFunction(name)) return reinterpret_cast<PROC>(ours);
    }
    return driver;
}

FARPROC WINAPI OurGetProcAddress(HMODULE module, LPCSTR name) {
    const FARPROC found = GetProcAddress(module, name);
    // Only look-ups by name (an ordinal has its high bits clear).
    if (found == nullptr || (reinterpret_cast<std::uintptr_t>(name) >> 16) == 0) return found;
    if (void* clock = OurClock(name)) return reinterpret_cast<FARPROC>(clock);
    if (module == OpenGL()) {
        if (std::strcmp(name, "wglGetProcAddress") == 0)
            return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&OurWglGetProcAddress));
        if (void* ours = WrappedFunction(name)) return reinterpret_cast<FARPROC>(ours);
    }
    return found;
}

// What the import name of that DLL is pointed at; null: left alone.
void* ReplacementFor(const char* dll, const char* name) {
    if (SameName(dll, "opengl32.dll")) {
        if (std::strcmp(name, "wglGetProcAddress") == 0) return reinterpret_cast<void*>(&OurWglGetProcAddress);
        return WrappedFunction(name);
    }
    if (std::strcmp(name, "GetProcAddress") == 0) return reinterpret_cast<void*>(&OurGetProcAddress);
    return OurClock(name);  // kernel32, winmm or an API set that forwards to them
}

void Patch(ULONG_PTR* slot, void* function) {
    DWORD previous = 0;
    if (!VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &previous)) return;
    *slot = reinterpret_cast<ULONG_PTR>(function);
    VirtualProtect(slot, sizeof(*slot), previous, &previous);
}

}  // namespace

void vadaz::interposer::AttachToPlugin(void* library) {
    auto* base = static_cast<BYTE*>(library);
    if (base == nullptr) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        const char* dll = reinterpret_cast<const char*>(base + d->Name);
        // The names stay in the lookup table; the address table holds the bound functions.
        if (d->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (void* ours = ReplacementFor(dll, reinterpret_cast<const char*>(byName->Name))) {
                Patch(&slots->u1.Function, ours);
            }
        }
    }
}

bool vadaz::interposer::PluginClockAvailable() { return true; }

#endif
