// The hidden user test and the fault help it opens when no frame answers.
#pragma once

#include "FrameAccess.h"
#include "ui/Dialog.h"

namespace korvane {

class DlgDiagnoses : public ui::Dialog {
    Q_OBJECT
public:
    DlgDiagnoses(QString symptom, QString causes, QWidget* parent = nullptr);
    bool OnInitDialog() override;

    QString m_strSymptom, m_strCauses;
};

class DlgUserTest : public ui::Dialog {
    Q_OBJECT
public:
    explicit DlgUserTest(FrameAccess& frame, QWidget* parent = nullptr);
    bool OnInitDialog() override;

private:
    FrameAccess& frame_;
};

} // namespace korvane
