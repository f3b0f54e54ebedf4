/*
 * Converts one loaded block by planning the whole conversion first, then taking one of three
 * paths: a byte copy when no stage runs, the staged reference when the one-pass kernel cannot
 * handle the shape, or the kernel split across both cores. The work block is emptied before
 * planning, so if planning or any later step throws, `work` is left empty rather than holding the
 * previous block.
 */
#include "convert/convert_samples.h"

#include <cstring>
#include <new>

#include "convert/conversion_plan.h"
#include "convert/fused_kernel.h"
#include "io/both_cores.h"

namespace quorvant {

void ConvertSamples(uint16_t sourceBits, uint32_t sourceRate, uint16_t sourceChannels, uint16_t targetBits,
                    uint32_t targetRate, uint16_t targetChannels, const InputBlock& input, WorkBlock& work,
                    uint32_t channelMask)
{
    work.WorkData.reset();
    work.WorkSize = 0;
    const ConversionPlan plan = PlanConversion(sourceBits, sourceRate, sourceChannels, targetBits, targetRate,
                                               targetChannels, input.InputSize, channelMask);
    if (plan.identity()) {
        work.WorkData = ByteArray::Allocate(input.InputSize);
        OnBothCores(input.InputSize, kBothCoresBytes, 1, [&](uint64_t first, uint64_t last) {
            std::memcpy(work.WorkData.data() + first, input.InputData.data() + first, last - first);
        });
        work.WorkSize = input.InputSize;
        return;
    }
    if (!plan.fusable) {
        ConvertPlannedStaged(plan, input, work);
        return;
    }

    ByteArray result;
    try {
        // Only this allocation is turned into a ConversionError; a bad_alloc from the identity
        // copy above passes through unchanged.
        result = ByteArray::Allocate(plan.outputBytes);
    } catch (const std::bad_alloc&) {
        throw ConversionError("no memory for the result");
    }
    const uint8_t* in = input.InputData.data();
    uint8_t* out = result.data();
    // Each range writes its own slice at first × unitBytes, so ranges never overlap; base 0
    // because the whole input block is passed.
    OnBothCores(plan.units, kBothCoresBytes / plan.unitBytes(), 1, [&](uint64_t first, uint64_t last) {
        RunFusedUnits(plan, in, 0, first, last, out + first * plan.unitBytes());
    });
    // The tail is read from just after the last whole source frame and written just after the last
    // unit.
    if (plan.tailSamples)
        RunFusedTail(plan, in + plan.units * plan.sourceFrameBytes(), out + plan.units * plan.unitBytes());
    const uint64_t body = plan.bodyBytes();
    // Everything past the converted body, up to the planned size, is zeroed.
    std::memset(out + body, 0, plan.outputBytes - body);
    work.WorkData = std::move(result);
    work.WorkSize = plan.outputBytes;
}

}  // namespace quorvant
