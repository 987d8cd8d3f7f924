#include "instance/SingleInstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using platform::SingleInstance;

TEST(SingleInstance, SecondStartFailsAndActivatesTheFirst)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    SingleInstance first("Korvane", dir.path());
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.acquire());

    SingleInstance second("Korvane", dir.path());
    EXPECT_FALSE(second.acquire());
    QElapsedTimer t;
    t.start();
    while (activations == 0 && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(activations, 1);

    SingleInstance otherProgram("Brelvik", dir.path());
    EXPECT_TRUE(otherProgram.acquire());

    first.release();
    EXPECT_TRUE(second.acquire()) << "the lock is free once the first instance ends";
}

TEST(SingleInstance, OnlyTheSameKeyActivates)
{
    int argc = 1;
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    SingleInstance first("OrvathPanelV7", dir.path());
    first.setActivationKey("/opt/a/Brelvik");
    int activations = 0;
    QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
    ASSERT_TRUE(first.acquire());
    auto wait = [&](int want) {
        QElapsedTimer t;
        t.start();
        while (activations < want && t.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };

    SingleInstance elsewhere("OrvathPanelV7", dir.path());
    elsewhere.setActivationKey("/opt/b/Brelvik");
    EXPECT_FALSE(elsewhere.acquire()); // ends all the same
    wait(1);
    EXPECT_EQ(activations, 0);

    SingleInstance same("OrvathPanelV7", dir.path());
    same.setActivationKey("/opt/a/Brelvik");
    EXPECT_FALSE(same.acquire());
    wait(1);
    EXPECT_EQ(activations, 1);
}
