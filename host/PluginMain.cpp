// The FFGL entry point: a thin dispatcher from function codes to the prototype
// or an instance. Logic lives in the classes; each case is one call.
#include <cstring>
#include <memory>

#include "host/FFGL.h"
#include "host/Registration.h"
#include "runtime/GL.h"

// ---------------------------------------------------------------------------
// [SECTION] Process-wide state
// ---------------------------------------------------------------------------
namespace {

// A function-local static is built on first use, so RegisterPlugin works even when a static
// initialiser in another source file calls it before this file's own globals exist.
std::unique_ptr<PluginRegistration>& RegistrationSlot() {
    static std::unique_ptr<PluginRegistration> registration;
    return registration;
}

// The prototype holds no GL object, so a host that unloads the library without
// FF_DEINITIALISE still gets it freed with the library.
struct PrototypeHolder {
    CFFGLPlugin* instance = nullptr;
    ~PrototypeHolder() { delete instance; }
};
PrototypeHolder prototypeHolder;
// An alias for the holder's pointer, so assigning prototype also changes what the holder's
// destructor frees.
CFFGLPlugin*& prototype = prototypeHolder.instance;
// Kept apart from the result so that glewInit is tried once per process: a failure is remembered
// and later instances fail at once instead of retrying.
bool glewAttempted = false;
bool glewSucceeded = false;
FFLogCallback logCallback = nullptr;  // stored for the host; nothing is sent through it

// Copies up to size bytes, stopping after a NUL (the rest stays zero).
void CopyFixed(char* dst, size_t size, const char* src) {
    // Testing src in the condition makes a null source copy nothing. A source that fills the field
    // leaves no room for a NUL: a 16-character name takes all 16 bytes of PluginName.
    for (size_t i = 0; i < size && src; ++i) {
        dst[i] = src[i];
        if (src[i] == '\0') break;
    }
}

}  // namespace

// Fills in a complete record and then moves it into the slot, so a second call replaces the first
// registration and destroys its strings. The factory is only stored here; Initialise and
// InstantiateGL run it.
bool RegisterPlugin(const PluginIdentity& identity, PluginFactory factory) {
    auto reg = std::make_unique<PluginRegistration>();
    reg->description = identity.description ? identity.description : "";
    reg->about = identity.about ? identity.about : "";
    reg->info.APIMajorVersion = 2;
    reg->info.APIMinorVersion = 1;
    CopyFixed(reg->info.PluginUniqueID, sizeof(reg->info.PluginUniqueID), identity.id);
    CopyFixed(reg->info.PluginName, sizeof(reg->info.PluginName), identity.name);
    reg->info.PluginType = FF_EFFECT;
    reg->extendedInfo.PluginMajorVersion = identity.majorVersion;
    reg->extendedInfo.PluginMinorVersion = identity.minorVersion;
    // These point at the strings held by the same record, not at the caller's text. Moving the
    // unique_ptr into the slot leaves the record where it is, so the pointers stay valid for as
    // long as it is registered.
    reg->extendedInfo.Description = reg->description.c_str();
    reg->extendedInfo.About = reg->about.c_str();
    reg->extendedInfo.FreeFrameExtendedDataSize = 0;
    reg->extendedInfo.FreeFrameExtendedDataBlock = nullptr;
    reg->factory = factory;
    RegistrationSlot() = std::move(reg);
    return true;
}

// Null until RegisterPlugin has run; a pointer kept from here goes stale when another registration
// replaces the record.
const PluginRegistration* GetRegistration() { return RegistrationSlot().get(); }

// ---------------------------------------------------------------------------
// [SECTION] Answers
// ---------------------------------------------------------------------------
namespace {

FFMixed U32(FFUInt32 value) {
    FFMixed m;
    m.PointerValue = nullptr;  // zero-extends the 32-bit answer
    m.UIntValue = value;
    return m;
}

FFMixed Ptr(const void* p) {
    FFMixed m;
    // The cast drops const only because the union holds a plain void pointer.
    m.PointerValue = const_cast<void*>(p);
    return m;
}

FFMixed FloatBits(float f) {
    FFUInt32 bits;
    // Copying the bytes keeps the exact bit pattern without breaking the aliasing rules: 1.0f
    // becomes 0x3F800000.
    std::memcpy(&bits, &f, sizeof(bits));
    return U32(bits);
}

// A pointer answer where a null pointer means failure.
FFMixed PtrOrFail(const void* p) { return p ? Ptr(p) : U32(FF_FAIL); }

float BitsToFloat(FFUInt32 bits) {
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}

// The function code alone fixes what the pointer refers to, so each case in Dispatch must name the
// record that goes with its code.
template <typename T>
T* As(FFMixed input) {
    return static_cast<T*>(input.PointerValue);
}

// ---------------------------------------------------------------------------
// [SECTION] Prototype and instances
// ---------------------------------------------------------------------------
FFResult Initialise() {
    const PluginRegistration* reg = GetRegistration();
    if (!reg) return FF_FAIL;
    // Repeated calls keep the existing prototype, which lets Prototype call this ahead of any
    // query and pay for the factory only once.
    if (prototype) return FF_SUCCESS;
    CFFGLPlugin* created = nullptr;
    // The factory can fail through its result or by leaving created null. The prototype is
    // assigned only after both tests, so a failed attempt changes nothing here and the next query
    // tries again.
    if (!reg->factory || reg->factory(&created) != FF_SUCCESS || !created) return FF_FAIL;
    prototype = created;
    return FF_SUCCESS;
}

// Creates the prototype on demand, so a host may ask about parameters before FF_INITIALISE_V2, and
// a query after FF_DEINITIALISE builds a new one.
CFFGLPlugin* Prototype() { return Initialise() == FF_SUCCESS ? prototype : nullptr; }

FFResult Deinitialise() {
    const PluginRegistration* reg = GetRegistration();
    if (!reg) return FF_FAIL;
    // Names and records handed out from the prototype die with it. Nulling the pointer afterwards
    // keeps the holder's destructor from deleting it a second time and lets Initialise start over.
    delete prototype;
    prototype = nullptr;
    return FF_SUCCESS;
}

bool EnsureGlew() {
    if (!glewAttempted) {
        glewAttempted = true;
        // glewInit reads this flag while it decides which entry points to load, so it has to be
        // set first.
        glewExperimental = GL_TRUE;
        const GLenum result = glewInit();
#if defined(_WIN32)
        glewSucceeded = result == GLEW_OK;
#else
        // Debian's GLEW loads through GLX; under an EGL context it reports the
        // missing GLX display although every GL entry point was loaded.
        glewSucceeded = result == GLEW_OK || result == GLEW_ERROR_NO_GLX_DISPLAY;
#endif
    }
    return glewSucceeded;
}

// Creates an instance, gives it the prototype's defaults and only then starts GL work. The answer
// is the handle the host passes to later calls, and the instance lives until FF_DEINSTANTIATE_GL
// deletes it. Once the instance exists, each failure path deletes it before answering FF_FAIL.
FFMixed InstantiateGL(const FFGLViewportStruct* viewport) {
    const PluginRegistration* reg = GetRegistration();
    if (!reg || !viewport) return U32(FF_FAIL);
    CFFGLPlugin* proto = Prototype();
    if (!proto) return U32(FF_FAIL);
    CFFGLPlugin* instance = nullptr;
    if (reg->factory(&instance) != FF_SUCCESS || !instance) return U32(FF_FAIL);

    // The defaults go through the virtual setters so that the live values agree with the parameter
    // list before InitGL runs. Index i must mean the same parameter in the prototype and the
    // instance, and one refused default ends the whole creation.
    for (FFUInt32 i = 0; i < proto->GetNumParams(); ++i) {
        const ParamInfo& info = *proto->FindParamInfo(i);
        const FFResult r = IsTextType(info.type) ? instance->SetTextParameter(i, info.defaultText.c_str())
                                                 : instance->SetFloatParameter(i, info.defaultValue);
        if (r == FF_FAIL) {
            delete instance;
            return U32(FF_FAIL);
        }
    }
    // Has to precede InitGL, because GL calls beyond the oldest ones go through function pointers
    // that GLEW fills in. It needs a current GL context, which is why it waits until an instance
    // is wanted.
    if (!EnsureGlew()) {
        delete instance;
        return U32(FF_FAIL);
    }
    if (instance->InitGL(viewport) != FF_SUCCESS) {
        // DeInitGL runs even though InitGL failed, so an override must cope with resources that
        // were only partly created. The earlier failure paths skip it because InitGL had not run
        // yet.
        instance->DeInitGL();
        delete instance;
        return U32(FF_FAIL);
    }
    return Ptr(instance);
}

// Disconnects if still connected, then releases GL resources, then deletes, so both virtual calls
// reach a live object. Their results are ignored and teardown runs to the end. The handle is
// invalid afterwards.
FFMixed DeinstantiateGL(CFFGLPlugin* instance) {
    if (instance->connected) {
        instance->Disconnect();
        instance->connected = false;
    }
    instance->DeInitGL();
    delete instance;
    return U32(FF_SUCCESS);
}

FFMixed ProcessOpenGL(CFFGLPlugin* instance, ProcessOpenGLStruct* frame) {
    if (!frame) return U32(FF_FAIL);
    // A host that sends no FF_CONNECT gets the call made before its first frame, and again before
    // the first frame after a disconnect. The result is ignored and the flag set either way, so
    // Connect is not repeated on each frame.
    if (!instance->connected) {
        instance->Connect();
        instance->connected = true;
    }
    return U32(instance->ProcessOpenGL(frame));
}

FFMixed SetTime(CFFGLPlugin* instance, const double* time) {
    return time ? U32(instance->SetTime(*time)) : U32(FF_FAIL);
}

FFMixed Resize(CFFGLPlugin* instance, const FFGLViewportStruct* viewport) {
    return viewport ? U32(instance->Resize(viewport)) : U32(FF_FAIL);
}

FFMixed SetBeatInfo(CFFGLPlugin* instance, const SetBeatinfoStruct* beat) {
    if (!beat) return U32(FF_FAIL);
    // The setter returns nothing, so the FF_SUCCESS below says only that a record was supplied.
    instance->SetBeatInfo(beat->bpm, beat->barPhase);
    return U32(FF_SUCCESS);
}

FFMixed SetHostInfo(CFFGLPlugin* instance, const SetHostinfoStruct* host) {
    if (!host) return U32(FF_FAIL);
    instance->SetHostInfo(host->appname, host->version);
    return U32(FF_SUCCESS);
}

FFMixed SetSampleRate(CFFGLPlugin* instance, FFUInt32 rate) {
    // The rate is the input value itself, not a pointer to a record as for beat and host
    // information.
    instance->SetSampleRate(rate);
    return U32(FF_SUCCESS);
}

FFMixed Connect(CFFGLPlugin* instance) {
    const FFResult r = instance->Connect();
    // Unlike the implicit connect in ProcessOpenGL, a refusal is passed on to the host. On a new
    // instance connected then stays false, so the next frame calls Connect again.
    if (r != FF_SUCCESS) return U32(r);
    instance->connected = true;
    return U32(FF_SUCCESS);
}

FFMixed Disconnect(CFFGLPlugin* instance) {
    const FFResult r = instance->Disconnect();
    // A refused disconnect leaves connected as it was, so DeinstantiateGL may call Disconnect once
    // more.
    if (r != FF_SUCCESS) return U32(r);
    instance->connected = false;
    return U32(FF_SUCCESS);
}

// ---------------------------------------------------------------------------
// [SECTION] Parameter queries
// ---------------------------------------------------------------------------
// Parameter-info record from the prototype; null if it or the index is missing.
const ParamInfo* ProtoInfo(FFUInt32 index) {
    CFFGLPlugin* proto = Prototype();
    return proto ? proto->FindParamInfo(index) : nullptr;
}

// The instance's own list when a handle is given, the prototype's otherwise.
const CFFGLPluginManager* ListOwner(CFFGLPlugin* instance) { return instance ? instance : Prototype(); }

FFMixed NumParameters() {
    CFFGLPlugin* proto = Prototype();
    // FF_FAIL keeps a missing prototype apart from a plugin that has 0 parameters.
    return proto ? U32(proto->GetNumParams()) : U32(FF_FAIL);
}

FFMixed ParameterName(FFUInt32 index) {
    const ParamInfo* info = ProtoInfo(index);
    // A bad index answers a null pointer rather than FF_FAIL, because the answer is read as a
    // string. The text belongs to the prototype and must not be used after FF_DEINITIALISE.
    return Ptr(info ? info->name.c_str() : nullptr);
}

FFMixed ParameterDefault(FFUInt32 index) {
    const ParamInfo* info = ProtoInfo(index);
    if (!info) return U32(FF_FAIL);
    // The type decides how the host must read the answer: a string pointer for text and file
    // parameters, float bits for the others, so a default of 0.5 comes back as 0x3F000000. The
    // bits of FF_FAIL are those of a NaN, which no ordinary default matches.
    return IsTextType(info->type) ? Ptr(info->defaultText.c_str()) : FloatBits(info->defaultValue);
}

FFMixed ParameterType(FFUInt32 index) {
    const ParamInfo* info = ProtoInfo(index);
    return info ? U32(info->type) : U32(FF_FAIL);
}

FFMixed ParameterUsage(FFUInt32 index) {
    const ParamInfo* info = ProtoInfo(index);
    return info ? U32(info->usage) : U32(FF_FAIL);
}

FFMixed SetParameter(CFFGLPlugin* instance, const SetParameterStruct* set) {
    if (!set) return U32(FF_FAIL);
    // The type is looked up in the prototype while the value goes to the instance, so both lists
    // must keep the same order. A wrong type here would read float bits as a pointer or the
    // reverse.
    const ParamInfo* info = ProtoInfo(set->ParameterNumber);
    if (!info) return U32(FF_FAIL);
    if (IsTextType(info->type))
        return U32(instance->SetTextParameter(set->ParameterNumber,
                                              static_cast<const char*>(set->NewParameterValue.PointerValue)));
    return U32(instance->SetFloatParameter(set->ParameterNumber, BitsToFloat(set->NewParameterValue.UIntValue)));
}

FFMixed GetParameter(CFFGLPlugin* instance, FFUInt32 index) {
    const ParamInfo* info = instance->FindParamInfo(index);
    // An unknown index is not refused here: it goes on to GetFloatParameter, whose base version
    // answers 0.
    if (info && IsTextType(info->type)) return PtrOrFail(instance->GetTextParameter(index));
    return FloatBits(instance->GetFloatParameter(index));
}

FFMixed PluginCaps(FFUInt32 capability) {
    CFFGLPlugin* proto = Prototype();
    return proto ? U32(proto->GetPluginCaps(capability)) : U32(FF_FAIL);
}

FFMixed ShortName() {
    CFFGLPlugin* proto = Prototype();
    return Ptr(proto ? proto->GetShortName() : nullptr);
}

FFMixed NumElements(CFFGLPlugin* instance, FFUInt32 index) {
    const CFFGLPluginManager* owner = ListOwner(instance);
    const ParamInfo* info = owner ? owner->FindParamInfo(index) : nullptr;
    // A parameter without elements answers 0, a missing parameter FF_FAIL.
    return info ? U32(static_cast<FFUInt32>(info->elements.size())) : U32(FF_FAIL);
}

// Common lookup for the name and value queries. The result points into the element list, so it
// holds only until that list is changed.
const ElementInfo* FindElement(CFFGLPlugin* instance, const GetParameterElementNameStruct* q) {
    if (!q) return nullptr;
    const CFFGLPluginManager* owner = ListOwner(instance);
    const ParamInfo* info = owner ? owner->FindParamInfo(q->ParameterNumber) : nullptr;
    // Elements count from 0: with four of them, number 3 is the last one accepted.
    if (!info || q->ElementNumber >= info->elements.size()) return nullptr;
    return &info->elements[q->ElementNumber];
}

FFMixed ElementName(CFFGLPlugin* instance, const GetParameterElementNameStruct* q) {
    const ElementInfo* e = FindElement(instance, q);
    return Ptr(e ? e->name.c_str() : nullptr);
}

FFMixed ElementValue(CFFGLPlugin* instance, const GetParameterElementNameStruct* q) {
    const ElementInfo* e = FindElement(instance, q);
    // A missing element gives FF_FAIL here, where ElementName gives a null pointer, since this
    // answer is a number.
    return e ? FloatBits(e->value) : U32(FF_FAIL);
}

FFMixed SetElementValue(CFFGLPlugin* instance, const SetParameterElementValueStruct* set) {
    if (!set) return U32(FF_FAIL);
    ParamInfo* info = instance->FindParamInfo(set->ParameterNumber);
    if (!info || set->ElementNumber >= info->elements.size()) return U32(FF_FAIL);
    // Writes into the instance's own record and raises no event. A later query with the same
    // handle sees the new value, while one without a handle still gets the prototype's.
    info->elements[set->ElementNumber].value = set->NewParameterValue;
    return U32(FF_SUCCESS);
}

FFMixed GetRange(GetRangeStruct* q) {
    if (!q) return U32(FF_FAIL);
    CFFGLPlugin* proto = Prototype();
    if (!proto) return U32(FF_FAIL);
    const ParamInfo* info = proto->FindParamInfo(q->parameterNumber);
    // An unknown index still succeeds and yields the range 0 to 1; only a null record or a missing
    // prototype fails.
    q->range = info ? info->range : RangeStruct{0.0f, 1.0f};
    return U32(FF_SUCCESS);
}

FFMixed Thumbnail(GetThumbnailStruct* q) {
    // The size is cleared although the answer is FF_FAIL, so a host that reads the record anyway
    // finds an empty picture.
    if (q) {
        q->width = 0;
        q->height = 0;
    }
    return U32(FF_FAIL);
}

FFMixed NumFileExtensions(FFUInt32 index) {
    CFFGLPlugin* proto = Prototype();
    if (!proto) return U32(FF_FAIL);
    const ParamInfo* info = proto->FindParamInfo(index);
    // An unknown index counts as having no extensions; FF_FAIL is kept for a missing prototype.
    return U32(info ? static_cast<FFUInt32>(info->fileExtensions.size()) : 0u);
}

FFMixed FileExtension(const GetFileParameterExtensionStruct* q) {
    // A null query leaves info null, so the next test returns before q is read.
    const ParamInfo* info = q ? ProtoInfo(q->ParameterNumber) : nullptr;
    if (!info || q->ExtensionNumber >= info->fileExtensions.size()) return Ptr(nullptr);
    return Ptr(info->fileExtensions[q->ExtensionNumber].c_str());
}

FFMixed Visibility(CFFGLPlugin* instance, FFUInt32 index) {
    const CFFGLPluginManager* owner = ListOwner(instance);
    const ParamInfo* info = owner ? owner->FindParamInfo(index) : nullptr;
    return info ? U32(info->visible ? 1u : 0u) : U32(FF_FAIL);
}

FFMixed NumSeparators(FFUInt32 index) {
    CFFGLPlugin* proto = Prototype();
    // A missing prototype answers 0 here, not FF_FAIL as in NumFileExtensions, so the host just
    // sees no separators.
    if (!proto) return U32(0);
    const ParamInfo* info = proto->FindParamInfo(index);
    return U32(info ? static_cast<FFUInt32>(info->elementSeparators.size()) : 0u);
}

FFMixed SeparatorIndex(const GetSeparatorElementIndexStruct* q) {
    const ParamInfo* info = q ? ProtoInfo(q->ParameterNumber) : nullptr;
    if (!info || q->SeparatorNumber >= info->elementSeparators.size()) return U32(FF_FAIL);
    return U32(static_cast<FFUInt32>(info->elementSeparators[q->SeparatorNumber]));
}

// Works in two modes. With a null events pointer it reports how many parameters have something
// pending and clears nothing, so the host can size its buffer; with a buffer it delivers the
// events and clears what it delivered.
FFMixed ParameterEvents(CFFGLPlugin* instance, GetParameterEventStruct* q) {
    if (!q) return U32(FF_FAIL);
    // Runs ahead of the count so that events raised by the instance at this moment are part of the
    // answer in both modes.
    instance->PrepareParameterEvents();
    FFUInt32 pending = 0;
    for (FFUInt32 i = 0; i < instance->GetNumParams(); ++i) {
        // Counts parameters, not flags: one with both visibility and display name pending adds 1
        // and later fills a single record.
        if (instance->FindParamInfo(i)->pendingEventFlags != 0) ++pending;
    }
    if (!q->events) {
        q->numEvents = pending;
        return U32(FF_SUCCESS);
    }
    const FFUInt32 capacity = q->numEvents;
    FFUInt32 written = 0;
    for (FFUInt32 i = 0; i < instance->GetNumParams() && written < capacity; ++i) {
        ParamInfo* info = instance->FindParamInfo(i);
        if (info->pendingEventFlags == 0) continue;
        q->events[written].ParameterNumber = i;
        q->events[written].eventFlags = info->pendingEventFlags;
        // Cleared only after being copied out. With three parameters pending and room for two, the
        // two lowest indices are delivered and the third keeps its flags for the next call.
        info->pendingEventFlags = 0;
        ++written;
    }
    q->numEvents = written;
    return U32(FF_SUCCESS);
}

// Copies min(length, size) bytes and no terminator; the host's buffer keeps the rest.
FFMixed CopyString(const CFFGLPluginManager* owner, GetParameterGroupStruct* q, bool displayName) {
    // A null buffer with a non-zero size would be written through: refuse it.
    if (!q || q->stringBufferSize == 0 || !q->stringBuffer || !owner) return U32(FF_FAIL);
    const ParamInfo* info = owner->FindParamInfo(q->parameterNumber);
    // An unknown index is a success that writes nothing, so the host finds its buffer as it left
    // it.
    if (!info) return U32(FF_SUCCESS);
    const std::string& text = displayName ? info->displayName : info->group;
    // For a 16-byte buffer, a 5-byte text copies 5 bytes and a 20-byte text is cut to 16. A host
    // that wants a terminated string must zero the buffer beforehand and keep a byte spare.
    const size_t n = text.size() < q->stringBufferSize ? text.size() : q->stringBufferSize;
    std::memcpy(q->stringBuffer, text.data(), n);
    return U32(FF_SUCCESS);
}

// Routes a call in two stages. The first switch holds the codes that work without a handle, some
// of which still prefer the instance when one is given. The rest fall through to the null check
// and the second switch, where an unknown code answers FF_FAIL. A new code that uses the instance
// unconditionally belongs in the second.
FFMixed Dispatch(FFUInt32 code, FFMixed input, CFFGLPlugin* instance) {
    // Read for every code but meaningful only where the input is a plain number; for pointer
    // inputs it holds part of the address and goes unused.
    const FFUInt32 index = input.UIntValue;
    switch (code) {
        case FF_GET_INFO: return Ptr(GetRegistration() ? &GetRegistration()->info : nullptr);
        case FF_DEINITIALISE: return U32(Deinitialise());
        case FF_GET_NUM_PARAMETERS: return NumParameters();
        case FF_GET_PARAMETER_NAME: return ParameterName(index);
        case FF_GET_PARAMETER_DEFAULT: return ParameterDefault(index);
        case FF_GET_PLUGIN_CAPS: return PluginCaps(index);
        case FF_GET_EXTENDED_INFO: return Ptr(GetRegistration() ? &GetRegistration()->extendedInfo : nullptr);
        case FF_GET_PARAMETER_TYPE: return ParameterType(index);
        case FF_INSTANTIATE_GL: return InstantiateGL(As<const FFGLViewportStruct>(input));
        case FF_GET_NUM_PARAMETER_ELEMENTS: return NumElements(instance, index);
        case FF_GET_PARAMETER_USAGE: return ParameterUsage(index);
        case FF_GET_PLUGIN_SHORT_NAME: return ShortName();
        case FF_INITIALISE_V2: return U32(Initialise());
        case FF_GET_PARAMETER_ELEMENT_NAME: return ElementName(instance, As<GetParameterElementNameStruct>(input));
        case FF_GET_PARAMETER_ELEMENT_VALUE: return ElementValue(instance, As<GetParameterElementNameStruct>(input));
        case FF_GET_RANGE: return GetRange(As<GetRangeStruct>(input));
        case FF_GET_THUMBNAIL: return Thumbnail(As<GetThumbnailStruct>(input));
        case FF_GET_NUM_FILE_PARAMETER_EXTENSIONS: return NumFileExtensions(index);
        case FF_GET_FILE_PARAMETER_EXTENSION: return FileExtension(As<GetFileParameterExtensionStruct>(input));
        case FF_GET_PARAMETER_VISIBILITY: return Visibility(instance, index);
        case FF_GET_NUM_ELEMENT_SEPARATORS: return NumSeparators(index);
        case FF_GET_SEPARATOR_ELEMENT_INDEX: return SeparatorIndex(As<GetSeparatorElementIndexStruct>(input));
        // The group is read from the prototype even when a handle is given, while the display name
        // in the second switch comes from the instance, so a name changed on one instance shows
        // only there.
        case FF_GET_PARAMETER_GROUP: return CopyString(Prototype(), As<GetParameterGroupStruct>(input), false);
        default: break;
    }

    // Everything below needs an instance handle.
    if (!instance) return U32(FF_FAIL);
    switch (code) {
        case FF_GET_PARAMETER_DISPLAY: return PtrOrFail(instance->GetParameterDisplay(index));
        case FF_SET_PARAMETER: return SetParameter(instance, As<const SetParameterStruct>(input));
        case FF_GET_PARAMETER: return GetParameter(instance, index);
        case FF_GET_INPUT_STATUS: return U32(instance->GetInputStatus(index));
        case FF_PROCESS_OPENGL: return ProcessOpenGL(instance, As<ProcessOpenGLStruct>(input));
        case FF_DEINSTANTIATE_GL: return DeinstantiateGL(instance);
        case FF_SET_TIME: return SetTime(instance, As<const double>(input));
        case FF_CONNECT: return Connect(instance);
        case FF_DISCONNECT: return Disconnect(instance);
        case FF_RESIZE: return Resize(instance, As<const FFGLViewportStruct>(input));
        case FF_SET_PARAMETER_ELEMENT_VALUE:
            return SetElementValue(instance, As<const SetParameterElementValueStruct>(input));
        case FF_SET_BEATINFO: return SetBeatInfo(instance, As<const SetBeatinfoStruct>(input));
        case FF_SET_HOSTINFO: return SetHostInfo(instance, As<const SetHostinfoStruct>(input));
        case FF_SET_SAMPLERATE: return SetSampleRate(instance, index);
        case FF_GET_PARAMETER_EVENTS: return ParameterEvents(instance, As<GetParameterEventStruct>(input));
        case FF_GET_PARAMETER_DISPLAY_NAME: return CopyString(instance, As<GetParameterGroupStruct>(input), true);
        default: return U32(FF_FAIL);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Exports
// ---------------------------------------------------------------------------
FFGL_EXPORT FFMixed plugMain(FFUInt32 functionCode, FFMixed inputValue, FFInstanceID instanceID) {
    // A handle must be a pointer InstantiateGL returned and that has not been deinstantiated
    // since. Null is accepted for the codes in Dispatch's first switch.
    return Dispatch(functionCode, inputValue, static_cast<CFFGLPlugin*>(instanceID));
}

FFGL_EXPORT void SetLogCallback(FFLogCallback callback) { logCallback = callback; }
