// An in-memory frame for the calibration code: holds a set of each
// generation, records every send and fails on request.
#pragma once

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cal_file.h"
#include "CalibrationSet.h"

namespace korvane::test {

// Both reads go through Read and both sends through Send, which first pop a scripted status; a
// nonzero one ends the call with nothing copied or recorded. A successful send also replaces the
// stored set of its generation, so a later read returns what was uploaded. The prompter below
// plays the user: it logs message and error boxes in one list, in the order shown, and answers the
// save dialog with a preset name.
class FakeCalDevice : public CalDevice {
public:
    bool isNew = true;
    std::vector<uint8_t> newSet;   // what GetCalibrateParam delivers; empty: a head of count 0
    std::vector<uint8_t> oldSet;   // what OldGetCalibrateParam delivers; empty: count byte 0
    int reportedLenOverride = -1;  // >= 0: the length the read claims
    // Shared by the reads of both generations: {0, 5} lets the first read pass and fails the
    // second with 5.
    std::deque<int> readStatus;    // popped per read, 0 when empty
    std::deque<int> sendStatus;    // popped per send, 0 when empty
    int opens = 0;
    std::vector<std::vector<uint8_t>> sent;     // successful new-generation sends
    std::vector<std::vector<uint8_t>> oldSent;  // successful old-generation sends
    // Counts failed sends too, for both generations together.
    int sendAttempts = 0;

    int Open(int) override { ++opens; return 0; }
    int IsNewVersion(uint8_t* v) override { *v = isNew ? 1 : 0; return 0; }
    int GetCalibrateParam(uint8_t* out, int* len) override
    {
        // The eight bytes are two little-endian numbers: total size 8, then count 0.
        return Read(newSet.empty() ? std::vector<uint8_t>{8, 0, 0, 0, 0, 0, 0, 0} : newSet, out, len);
    }
    int OldGetCalibrateParam(uint8_t* out, int* len) override
    {
        return Read(oldSet.empty() ? std::vector<uint8_t>{0} : oldSet, out, len);
    }
    int SetTouchCalibrate(const uint8_t* p, unsigned size) override
    {
        return Send(p, size, sent, &newSet);
    }
    int OldSetTouchCalibrate(const uint8_t* p, unsigned size) override
    {
        // Nothing is kept by Send here, because the records arrive without the count byte that a
        // read starts with.
        const int st = Send(p, size, oldSent, nullptr);
        if (st == 0) {
            // Three records sent give a count byte of 3, followed by their bytes unchanged.
            oldSet.assign(1, uint8_t(size / TriangleCalRecord::kSize));
            oldSet.insert(oldSet.end(), p, p + size);
        }
        return st;
    }
    int GetTouchReport(uint8_t*, int, int) override { return 0; }
    int OldGetTouchReport(uint8_t*) override { return 0; }

private:
    static int Pop(std::deque<int>& q)
    {
        if (q.empty())
            return 0;
        const int v = q.front();
        q.pop_front();
        return v;
    }
    int Read(const std::vector<uint8_t>& set, uint8_t* out, int* len)
    {
        // On failure neither the buffer nor the length is written.
        if (int st = Pop(readStatus))
            return st;
        if (!set.empty())
            std::memcpy(out, set.data(), set.size());
        *len = reportedLenOverride >= 0 ? reportedLenOverride : int(set.size());
        return 0;
    }
    int Send(const uint8_t* p, unsigned size, std::vector<std::vector<uint8_t>>& log, std::vector<uint8_t>* keep)
    {
        ++sendAttempts;
        if (int st = Pop(sendStatus))
            return st;
        log.emplace_back(p, p + size);
        if (keep)
            keep->assign(p, p + size);
        return 0;
    }
};

class FakePrompter : public CalPrompter {
public:
    // Unset by default, so the save dialog yields no name.
    std::optional<std::string> saveName;
    std::vector<std::string> shown; // "caption|text" or "ErrorBox:<code>"
    int saveDialogs = 0;

    std::string Text(const caltext::UiText& t) override { return t.builtIn; }
    void MessageBox(const std::string& text, const std::string& caption) override
    {
        shown.push_back(caption + "|" + text);
    }
    void ErrorBox(int code) override { shown.push_back("ErrorBox:" + std::to_string(code)); }
    std::optional<std::string> SaveFileName() override
    {
        ++saveDialogs;
        return saveName;
    }
};

} // namespace korvane::test
