// Call sequences: the first frames, every hostile argument a host can send, and
// calls in any order.
#include "player/validator/Checks.h"

namespace vadaz::validate {

// The plainest sequence: four small frames on a steady clock between creation and destruction. The
// seed does not shape the operations; it is just handed on to RunOps.
ValidatorCheck CheckFirstFrames(Run& run, std::uint64_t seed) {
    std::vector<Op> ops;
    ops.push_back(Create(0, 128, 32));
    for (int f = 0; f < 4; ++f) {
        SteadyClock(0, f, ops);
        ops.push_back(Frame(0, 128, 32));
    }
    ops.push_back(Simple(OpKind::Destroy, 0));
    return RunOps(run, "first frames", seed, ops, "one instance, answers, GL errors, host state, premultiplied output");
}

// Every code that takes a pointer gets a null one; every code that takes an
// index gets invalid ones; codes nobody defined get FF_FAIL.
ValidatorCheck CheckBadCalls(Run& run, std::uint64_t seed) {
    // The parameter count is also the first index that names no parameter.
    const FFUInt32 n = static_cast<FFUInt32>(run.shapes.size());
    // Besides the two indices just past the end, these are the values at the edges of a signed
    // reading: the largest int, the smallest, and -1.
    const FFUInt32 badIndices[] = {n, n + 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    std::vector<Op> ops;
    ops.push_back(Create(0, 128, 16));
    // An ordinary frame before the bad calls. Others follow the null pointers and end the list, so
    // damage left behind by a bad call has a chance to show.
    ops.push_back(Frame(0, 256, 8));
    // For codes that answer with a pointer or a count, zero is a refusal as good as FF_FAIL.
    const unsigned failOrNull = kAllowFail | kAllowZero;

    // Null pointers, with an instance and without.
    const FFUInt32 pointerCodes[] = {FF_SET_PARAMETER,
                                     FF_PROCESS_OPENGL,
                                     FF_SET_TIME,
                                     FF_RESIZE,
                                     FF_GET_PARAMETER_ELEMENT_NAME,
                                     FF_GET_PARAMETER_ELEMENT_VALUE,
                                     FF_SET_PARAMETER_ELEMENT_VALUE,
                                     FF_SET_BEATINFO,
                                     FF_SET_HOSTINFO,
                                     FF_GET_RANGE,
                                     FF_GET_THUMBNAIL,
                                     FF_GET_FILE_PARAMETER_EXTENSION,
                                     FF_GET_PARAMETER_EVENTS,
                                     FF_GET_SEPARATOR_ELEMENT_INDEX,
                                     FF_GET_PARAMETER_GROUP,
                                     FF_GET_PARAMETER_DISPLAY_NAME};
    for (int slot : {0, kNullSlot}) {
        for (FFUInt32 code : pointerCodes) {
            // These two answer with a pointer, so null is a fair refusal. For the other codes zero
            // means FF_SUCCESS, which is the wrong answer to a null pointer.
            const bool pointerAnswer = code == FF_GET_PARAMETER_ELEMENT_NAME || code == FF_GET_FILE_PARAMETER_EXTENSION;
            ops.push_back(Raw(code, slot, RawInput::Null, 0, 0, pointerAnswer ? failOrNull : kAllowFail));
        }
    }
    ops.push_back(Simple(OpKind::CreateNull, kNullSlot));
    // Null strings inside structures.
    {
        // With null strings the plugin may accept or refuse. The same call with its strings in
        // place follows, and there only zero passes.
        Op op = Raw(FF_SET_HOSTINFO, 0, RawInput::HostInfo, 0, 0, kAllowFail | kAllowZero);
        op.nullText = true;
        ops.push_back(op);
        ops.push_back(Raw(FF_SET_HOSTINFO, 0, RawInput::HostInfo, 0, 0, kAllowZero));
    }
    ops.push_back(Frame(0, 256, 8));

    // Bad parameter indices.
    for (FFUInt32 bad : badIndices) {
        ops.push_back(Raw(FF_GET_PARAMETER_NAME, kNullSlot, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_PARAMETER_DEFAULT, kNullSlot, RawInput::Value, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY, 0, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(SetFloat(0, bad, 0.5f));
        ops.push_back(Raw(FF_GET_PARAMETER, 0, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_PARAMETER_TYPE, kNullSlot, RawInput::Value, bad, 0, kAllowFail));
        // This code takes an input number, not a parameter index, so n is no use here: for a
        // plugin without parameters it would be 0, the first input. 1 goes in its place.
        ops.push_back(Raw(FF_GET_INPUT_STATUS, 0, RawInput::Value, bad == n ? 1u : bad, 0, kAllowFail));
        for (int slot : {0, kNullSlot}) {
            ops.push_back(Raw(FF_GET_NUM_PARAMETER_ELEMENTS, slot, RawInput::Value, bad, 0, kAllowFail));
            // Only the parameter index is wrong here, as the element number is 0. The loop over
            // valid parameters further down turns that round.
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_NAME, slot, RawInput::Pair, bad, 0, failOrNull));
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_VALUE, slot, RawInput::Pair, bad, 0, kAllowFail));
            ops.push_back(Raw(FF_GET_PARAMETER_VISIBILITY, slot, RawInput::Value, bad, 0, kAllowFail));
        }
        ops.push_back(Raw(FF_SET_PARAMETER_ELEMENT_VALUE, 0, RawInput::Pair, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_USAGE, kNullSlot, RawInput::Value, bad, 0, kAllowFail));
        ops.push_back(Raw(FF_GET_RANGE, kNullSlot, RawInput::Range, bad, 0, kAllowZero | kAllowFail));
        ops.push_back(Raw(FF_GET_NUM_FILE_PARAMETER_EXTENSIONS, kNullSlot, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_FILE_PARAMETER_EXTENSION, kNullSlot, RawInput::Pair, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_NUM_ELEMENT_SEPARATORS, kNullSlot, RawInput::Value, bad, 0, failOrNull));
        ops.push_back(Raw(FF_GET_SEPARATOR_ELEMENT_INDEX, kNullSlot, RawInput::Pair, bad, 0, kAllowFail));
        // The 16 is the size of the string buffer, so the index is the one thing wrong with the
        // call.
        ops.push_back(Raw(FF_GET_PARAMETER_GROUP, kNullSlot, RawInput::String, bad, 16, failOrNull));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, bad, 16, failOrNull));
    }
    // Bad element, extension and separator numbers on valid parameters.
    for (FFUInt32 i = 0; i < n; ++i) {
        // The element count is the first invalid element number: with three elements 0 to 2 are
        // valid and 3 is sent. A parameter without elements gets 0, which is invalid for it too.
        const FFUInt32 elements = static_cast<FFUInt32>(run.shapes[i].elements);
        for (FFUInt32 bad : {elements, 0xFFFFFFFFu}) {
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_NAME, 0, RawInput::Pair, i, bad, failOrNull));
            ops.push_back(Raw(FF_GET_PARAMETER_ELEMENT_VALUE, kNullSlot, RawInput::Pair, i, bad, kAllowFail));
            ops.push_back(Raw(FF_SET_PARAMETER_ELEMENT_VALUE, 0, RawInput::Pair, i, bad, kAllowFail));
        }
        // The element count says nothing about extensions or separators, so these get just the
        // largest number.
        ops.push_back(Raw(FF_GET_FILE_PARAMETER_EXTENSION, kNullSlot, RawInput::Pair, i, 0xFFFFFFFFu, failOrNull));
        ops.push_back(Raw(FF_GET_SEPARATOR_ELEMENT_INDEX, kNullSlot, RawInput::Pair, i, 0xFFFFFFFFu, kAllowFail));
        // String copies: size 0 fails, short buffers are never overrun.
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, i, 0, kAllowFail));
        // A size of 1 has room for a terminator and no text, and 3 for two characters and a
        // terminator; both must still succeed.
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, i, 1, kAllowZero));
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, 0, RawInput::String, i, 3, kAllowZero));
        // Index and size are good here and the missing instance alone must make the call fail. The
        // group below is asked for without an instance too, yet has to succeed.
        ops.push_back(Raw(FF_GET_PARAMETER_DISPLAY_NAME, kNullSlot, RawInput::String, i, 16, kAllowFail));
        ops.push_back(Raw(FF_GET_PARAMETER_GROUP, kNullSlot, RawInput::String, i, 1, kAllowZero));
    }
    // Events with small capacities, thumbnails, capabilities, sample rates.
    for (FFUInt32 capacity : {0u, 1u, 64u})
        ops.push_back(Raw(FF_GET_PARAMETER_EVENTS, 0, RawInput::Events, capacity, 0, kAllowZero));
    // Reading events needs an instance, so the same code that must succeed above must fail here.
    ops.push_back(Raw(FF_GET_PARAMETER_EVENTS, kNullSlot, RawInput::Events, 4, 0, kAllowFail));
    // Any answer passes, here and for the capabilities below: the calls are made for what they
    // might upset, not for what they return.
    ops.push_back(Raw(FF_GET_THUMBNAIL, kNullSlot, RawInput::Thumbnail, 0, 0, kAllowAny));
    for (FFUInt32 cap : {0u, 16u, 99u, 0xFFFFFFFFu}) {
        ops.push_back(Raw(FF_GET_PLUGIN_CAPS, kNullSlot, RawInput::Value, cap, 0, kAllowAny));
        ops.push_back(Raw(FF_ENABLE_PLUGIN_CAP, kNullSlot, RawInput::Value, cap, 0, kAllowAny));
    }
    for (FFUInt32 rate : {0u, 44100u, 0xFFFFFFFFu})
        ops.push_back(Raw(FF_SET_SAMPLERATE, 0, RawInput::Value, rate, 0, kAllowZero));
    // Codes FFGL 2 does not define, and instance codes without an instance.
    const FFUInt32 unknownCodes[] = {1,  3,  11, 12, 14, 24,  25,   26,          27,
                                     28, 29, 30, 52, 53, 100, 1000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    // An unknown code has to fail whether or not an instance comes with it.
    for (FFUInt32 code : unknownCodes) {
        ops.push_back(Raw(code, kNullSlot, RawInput::Value, 0, 0, kAllowFail));
        ops.push_back(Raw(code, 0, RawInput::Value, 0, 0, kAllowFail));
    }
    // These take no pointer or were sent above with an instance, so the missing instance is tested
    // here on its own.
    const FFUInt32 instanceCodes[] = {FF_GET_PARAMETER_DISPLAY, FF_GET_PARAMETER, FF_GET_INPUT_STATUS,
                                      FF_DEINSTANTIATE_GL,      FF_CONNECT,       FF_DISCONNECT,
                                      FF_SET_SAMPLERATE};
    for (FFUInt32 code : instanceCodes) ops.push_back(Raw(code, kNullSlot, RawInput::Value, 0, 0, kAllowFail));
    // Starts as a float operation on parameter 0 and is turned into a text one with a null string.
    // Parameter 0 may not be a text, or may not exist, so the call is allowed to fail.
    Op nullText = SetFloat(0, 0, 0.0f);
    nullText.kind = OpKind::SetText;
    nullText.nullText = true;
    nullText.mustSucceed = false;
    ops.push_back(nullText);
    ops.push_back(Frame(0, 256, 8));
    ops.push_back(Simple(OpKind::Destroy, 0));
    // The count is taken after the last operation was added, so it includes the creation, the
    // frames and the destruction.
    return RunOps(run, "null pointers and bad indices", seed, ops,
                  std::to_string(ops.size()) + " calls with null pointers, invalid indices and unknown codes");
}

// Runs a fixed opening of awkward sequences, then a random mix over three slots. The mix does not
// track which slots hold an instance, so an operation may be aimed at an empty slot and a creation
// at one already in use.
ValidatorCheck CheckCallOrder(Run& run, std::uint64_t seed) {
    Random random(seed);
    std::vector<Op> ops;
    // Fixed openings: calls before any frame, frames without input, the
    // prototype destroyed with live instances and recreated between instances.
    ops.push_back(Create(0, 384, 8));
    // Sent twice, and before the first frame, so a repeated disconnect and one with nothing drawn
    // yet are both covered.
    ops.push_back(Simple(OpKind::Disconnect, 0));
    ops.push_back(Simple(OpKind::Disconnect, 0));
    ops.push_back(Resize(0, 256, 8));
    ops.push_back(Frame(0, 256, 8, InputMode::NoInput));
    ops.push_back(Frame(0, 256, 8, InputMode::NullTexture));
    ops.push_back(Frame(0, 256, 8, InputMode::NullArray));
    // A normal frame after three without usable input, so the instance has to pick its input up
    // again.
    ops.push_back(Frame(0, 256, 8));
    // Slot 0 is still alive here and draws again in the next step, so its state must not depend on
    // the prototype.
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Frame(0, 256, 8));
    // Created after the deinitialise above with no initialise between, so the plugin has to bring
    // its prototype back by itself.
    ops.push_back(Create(1, 400, 10));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Frame(1, 400, 10));
    ops.push_back(Simple(OpKind::Initialise, kNullSlot));
    ops.push_back(Simple(OpKind::Initialise, kNullSlot));
    // Slot 1 outlives this and the deinitialise after it. The random part therefore starts with
    // slots 0 and 1 alive and slot 2 not yet created.
    ops.push_back(Simple(OpKind::Destroy, 0));
    ops.push_back(Simple(OpKind::Deinitialise, kNullSlot));
    ops.push_back(Create(0, 384, 8));
    ops.push_back(Frame(0, 384, 8));
    ops.push_back(Simple(OpKind::Connect, 0));
    ops.push_back(Simple(OpKind::Connect, 0));
    ops.push_back(Frame(0, 384, 8));
    // Random order of everything a host may send.
    const int sizesW[] = {128, 193, 256, 385, 512};
    // Both tables have five entries to suit the index draws from 0 to 4 below; change them
    // together.
    const int sizesH[] = {1, 3, 5, 7, 8};
    for (int i = 0; i < run.scale.orderOps; ++i) {
        const int slot = random.Range(0, 2);
        // Drawn in each round, even when the operation has no size. Adding or moving a draw
        // changes the sequence that a given seed produces.
        const int w = sizesW[random.Range(0, 4)], h = sizesH[random.Range(0, 4)];
        // Cases 3 and 4 share the ordinary frame, which makes it likelier than a single case.
        // Numbers without a case of their own fall to the default, which sends host information.
        switch (random.Range(0, 15)) {
            case 0: ops.push_back(Create(slot, w, h)); break;
            case 1:
                // Half of these rounds add nothing, so instances are destroyed less often than
                // they are created.
                if (random.Chance(0.5)) ops.push_back(Simple(OpKind::Destroy, slot));
                break;
            // The cast relies on the values of InputMode running from 0 to 3.
            case 2: ops.push_back(Frame(slot, w, h, static_cast<InputMode>(random.Range(0, 3)))); break;
            case 3:
            case 4: ops.push_back(Frame(slot, w, h)); break;
            case 5: ops.push_back(SetTime(slot, random.Uniform() * 100.0)); break;
            case 6: ops.push_back(SetBeat(slot, 120.0f, static_cast<float>(random.Uniform()))); break;
            case 7: ops.push_back(Resize(slot, w, h, random.Range(0, 3), random.Range(0, 3))); break;
            case 8: ops.push_back(Simple(random.Chance(0.5) ? OpKind::Connect : OpKind::Disconnect, slot)); break;
            case 9:
                // These act on the plugin as a whole, so they go to the null slot, whichever
                // instances are alive.
                ops.push_back(Simple(random.Chance(0.5) ? OpKind::Deinitialise : OpKind::Initialise, kNullSlot));
                break;
            case 10: {
                // Without parameters the upper bound below would be -1. The break leaves the
                // switch, so the round adds no operation.
                if (run.shapes.empty()) break;
                const FFUInt32 index = static_cast<FFUInt32>(random.Range(0, static_cast<int>(run.shapes.size()) - 1));
                // The hostile value goes out as a float, so text parameters are passed over and
                // the round stays empty.
                if (!IsTextType(run.shapes[index].type))
                    ops.push_back(SetFloat(slot, index, HostileValue(random, run.shapes[index])));
                break;
            }
            case 11:
                ops.push_back(Raw(FF_GET_PARAMETER_EVENTS, slot, RawInput::Events,
                                  static_cast<FFUInt32>(random.Range(0, 3)), 0, kAllowZero));
                break;
            case 12:
                // The bound lies past the last index on purpose: with 5 parameters it is 7, and
                // indices from 5 up name none. Good and bad indices are mixed, so any answer
                // passes.
                ops.push_back(Raw(FF_GET_PARAMETER, slot, RawInput::Value,
                                  static_cast<FFUInt32>(random.Range(0, static_cast<int>(run.shapes.size()) + 2)), 0,
                                  kAllowAny));
                break;
            case 13:
                // The answer is a count, so zero and other numbers pass but a failure does not.
                ops.push_back(Raw(FF_GET_NUM_PARAMETERS, kNullSlot, RawInput::Value, 0, 0, kAllowZero | kAllowOther));
                break;
            default: ops.push_back(Raw(FF_SET_HOSTINFO, slot, RawInput::HostInfo, 0, 0, kAllowZero)); break;
        }
    }
    return RunOps(run, "call order", seed, ops,
                  "frames without input, codes out of order, deinitialise with live instances, prototype recreated");
}

}  // namespace vadaz::validate
