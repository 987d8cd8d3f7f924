// A job of several frame commands, as one list of steps. Its outcome is
// decided once, by its first failed step: the steps after it do not run, and
// what the steps before it changed is put back, newest first (and the failed
// step's own change, where it asks for that). No success flag exists that a
// later step could overwrite.
//
// Result is the command layer's own result type; IsOk tells a success.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace platform::job {

template <typename Result, bool (*IsOk)(Result)>
class StepList;

template <typename Result>
struct Outcome;

// A field of an outcome: read as its value anywhere, set only by the step
// list that decides the outcome (`o.step = -1` would turn any failure into a
// success).
template <typename T>
class ReadOnly {
public:
    operator T() const { return value_; }
    ReadOnly(const ReadOnly&) = default;
    ReadOnly& operator=(const T&) = delete;
    // Nor from another outcome's field: `a.step = b.step` would make a
    // failed `a` read as a success.
    ReadOnly& operator=(const ReadOnly&) = delete;

private:
    template <typename R>
    friend struct Outcome;
    template <typename R, bool (*Ok)(R)>
    friend class StepList;
    explicit ReadOnly(T value) : value_(value) {}
    T value_;
};

// Made only by StepList::Execute or as a job that never ran: there is no
// empty outcome that would read as a success.
template <typename Result>
struct [[nodiscard]] Outcome {
    ReadOnly<Result> result;        // the failed step's result; a success when none failed
    ReadOnly<int> step{-1};         // index of the failed step, -1 when every step ran
    ReadOnly<uint32_t> name{0};     // the failed step's name (a text id, say); 0 when none failed
    ReadOnly<bool> restored{true};  // every put-back of the steps before it went through
    ReadOnly<Result> restoreResult; // the first put-back that failed, when one did

    bool ok() const { return step < 0; }

    // A job that could not start (its frame gone, say): its first step,
    // `name`, failed with `result` (a failure) before anything was changed.
    static Outcome NotRun(Result result, uint32_t name)
    {
        Outcome o{Result{}};
        o.result.value_ = result;
        o.step.value_ = 0;
        o.name.value_ = name;
        return o;
    }

private:
    template <typename R, bool (*Ok)(R)>
    friend class StepList;
    explicit Outcome(Result okResult) : result(okResult), restoreResult(okResult) {}
};

template <typename Result, bool (*IsOk)(Result)>
class StepList {
public:
    using Run = std::function<Result()>;

    // `okResult`: what the outcome holds when no step failed.
    explicit StepList(Result okResult = Result{}) : okResult_(okResult) {}

    // Adds a step; `name` says which one failed (0 is kept for "none").
    StepList& Add(uint32_t name, Run run)
    {
        steps_.push_back({name, std::move(run), {}});
        return *this;
    }
    // What puts back the change of the step added last, should a later step
    // fail (the frame's work mode, say).
    StepList& Undo(Run undo)
    {
        steps_.back().undo = std::move(undo);
        return *this;
    }
    // As Undo, and also when that step fails itself: a write whose answer
    // was lost may have been carried out.
    StepList& UndoAlsoIfItFails(Run undo)
    {
        Undo(std::move(undo));
        steps_.back().undoOwnFailure = true;
        return *this;
    }
    bool empty() const { return steps_.empty(); }

    // Runs the steps in order, up to the first that fails.
    Outcome<Result> Execute()
    {
        Outcome<Result> outcome(okResult_);
        for (size_t i = 0; i < steps_.size(); ++i) {
            const Result r = steps_[i].run();
            if (IsOk(r))
                continue;
            outcome.result.value_ = r;
            outcome.step.value_ = int(i);
            outcome.name.value_ = steps_[i].name;
            for (size_t j = steps_[i].undoOwnFailure ? i + 1 : i; j-- > 0;) {
                if (!steps_[j].undo)
                    continue;
                const Result u = steps_[j].undo();
                if (!IsOk(u) && outcome.restored) {
                    outcome.restored.value_ = false;
                    outcome.restoreResult.value_ = u;
                }
            }
            return outcome;
        }
        return outcome;
    }

private:
    struct Step {
        uint32_t name;
        Run run;
        Run undo;
        bool undoOwnFailure = false;
    };
    std::vector<Step> steps_;
    Result okResult_;
};

} // namespace platform::job
