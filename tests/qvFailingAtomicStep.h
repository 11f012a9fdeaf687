#pragma once
// Makes one step of the atomic write fail with an errno for the object's life, as a broken disk
// would, and records every step that ran.
#include "platform/base/qvAtomicFile.h"

#include <vector>

class FailingAtomicStep {
public:
    using Step = qv::atomic_seam::Step;

    FailingAtomicStep(Step step, int code)
    {
        s_step = step;
        s_code = code;
        s_ran.clear();
        qv::atomic_seam::failStep = [](Step step) { s_ran.push_back(step); return step == s_step ? s_code : 0; };
    }
    ~FailingAtomicStep() { qv::atomic_seam::failStep = nullptr; }
    FailingAtomicStep(const FailingAtomicStep &) = delete;
    FailingAtomicStep &operator=(const FailingAtomicStep &) = delete;

    // The steps that ran (the failed one included), in order.
    static const std::vector<Step> &ran() { return s_ran; }

private:
    static inline Step s_step;
    static inline int s_code;
    static inline std::vector<Step> s_ran;
};

inline const char *StepName(qv::atomic_seam::Step step)
{
    using Step = qv::atomic_seam::Step;
    switch (step) {
    case Step::CreateTemporary: return "create_temporary";
    case Step::Write: return "write";
    case Step::Sync: return "fsync";
    case Step::Close: return "close";
    case Step::Rename: return "rename";
    case Step::SyncFolder: return "fsync_folder";
    }
    return "?";
}
