#include "convert/convert_samples.h"

#include <cstring>
#include <string>

#include "convert/conversion_plan.h"
#include "convert/stages.h"

namespace quorvant {

namespace {

// The reference conversion: three stages, each into a block of its own that
// the work block then copies. Clear rather than fast; the one-pass path is
// checked against it.

// One stage: fill a fresh block of the planned size `m`, then make the work
// block a copy of it.
template <typename Fill>
void RunStage(uint32_t m, WorkBlock& work, ByteArray& stageBlock, Fill fill)
{
    stageBlock = ByteArray::AllocateZeroed(m);
    fill(work.WorkData.data(), work.WorkSize, stageBlock.data(), m);

    work.WorkSize = m;
    work.WorkData.reset();
    work.WorkData = ByteArray::Allocate(m);
    std::memcpy(work.WorkData.data(), stageBlock.data(), m);
}

}  // namespace

void ConvertSamplesStaged(uint16_t sourceBits, uint32_t sourceRate, uint16_t sourceChannels, uint16_t targetBits,
                          uint32_t targetRate, uint16_t targetChannels, const InputBlock& input, WorkBlock& work,
                          uint32_t channelMask)
{
    ConvertPlannedStaged(PlanConversion(sourceBits, sourceRate, sourceChannels, targetBits, targetRate, targetChannels,
                                        input.InputSize, channelMask),
                         input, work);
}

void ConvertPlannedStaged(const ConversionPlan& plan, const InputBlock& input, WorkBlock& work)
{
    work.WorkSize = input.InputSize;
    work.WorkData.reset();
    work.WorkData = ByteArray::Allocate(work.WorkSize);
    if (input.InputSize)
        std::memcpy(work.WorkData.data(), input.InputData.data(), input.InputSize);

    const unsigned sourceBits = plan.sourceBits, targetBits = plan.targetBits;
    const unsigned sourceChannels = plan.sourceChannels, targetChannels = plan.targetChannels;
    ByteArray widthBlock, rateBlock, channelBlock;
    try {
        if (plan.widthStage)
            RunStage(plan.afterWidth, work, widthBlock, [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t) {
                ConvertWidth(in, n, sourceBits, targetBits, out);
            });
        if (plan.rateStage)
            RunStage(plan.afterRate, work, rateBlock, [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t m) {
                ConvertRate(in, n, plan.sourceRate, plan.targetRate, targetBits / 8, sourceChannels, out, m);
            });
        if (plan.channelStage)
            RunStage(plan.outputBytes, work, channelBlock, [&](const uint8_t* in, uint32_t n, uint8_t* out, uint32_t) {
                ConvertChannels(in, n, targetBits / 8, sourceChannels, targetChannels, out, plan.channelMask);
            });
    } catch (const ConversionError&) {
        throw;
    } catch (const std::exception& e) {
        throw ConversionError(e.what());
    } catch (...) {
        throw ConversionError("unknown failure");
    }
}

}  // namespace quorvant
