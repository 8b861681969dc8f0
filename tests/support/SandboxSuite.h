#pragma once

#include "SandboxProcess.h"
#include "service/Transport.h"

#include <gtest/gtest.h>
#include <memory>

// A test suite run in both connection modes against one local service stand-in playing the
// service scenario. Each test starts with the stand-in reset and its requests forgotten, and
// with the service settings pointing both hosts and the CA bundle at it.
class SandboxSuite : public ::testing::TestWithParam<ConnectionMode>
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    bool systemMode() const { return GetParam() == ConnectionMode::System; }

    static inline std::unique_ptr<SandboxProcess> sandbox;
};
