/*
 * Makes the Qt application of the requested kind, then runs every registered GoogleTest test while
 * it exists. runTestsWithCups wraps the same run inside a private CUPS sandbox that lives for the
 * whole call.
 */
#include "TestApplication.h"

#include "CupsSandbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>
#include <memory>

int runTests(int argc, char** argv, TestApplication kind)
{
    std::unique_ptr<QCoreApplication> application;
    // The switch names each enumerator, so the application always exists before GoogleTest sees
    // the arguments.
    switch (kind) {
    case TestApplication::Core:
        application = std::make_unique<QCoreApplication>(argc, argv);
        break;
    case TestApplication::Gui:
        application = std::make_unique<QGuiApplication>(argc, argv);
        break;
    case TestApplication::Widgets:
        application = std::make_unique<QApplication>(argc, argv);
        break;
    }
    ::testing::InitGoogleTest(&argc, argv);
    // The application is destroyed when this returns, after every test has finished.
    return RUN_ALL_TESTS();
}

int runTestsWithCups(int argc, char** argv, TestApplication kind, const QStringList& queues,
                     CupsSandbox** cups)
{
    // The sandbox is a local, so *cups is cleared before it is destroyed on return, and it never
    // points at a dead object.
    CupsSandbox sandbox(queues);
    *cups = &sandbox;
    const int result = runTests(argc, argv, kind);
    *cups = nullptr;
    return result;
}
