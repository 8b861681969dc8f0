/*
 * Keeps one sandbox for the whole suite. Before each test it resets the service settings, points
 * them at the sandbox, then has the sandbox reset itself and forget its recorded requests.
 */
#include "SandboxSuite.h"

#include "TestDataFolder.h"
#include "app/ProgramSettings.h"
#include "app/Settings.h"

void SandboxSuite::SetUpTestSuite()
{
    sandbox = std::make_unique<SandboxProcess>(QStringLiteral("service/scenario.json"));
}

void SandboxSuite::TearDownTestSuite()
{
    sandbox.reset();
}

void SandboxSuite::SetUp()
{
    resetServiceSettings();
    ProgramSettings& setting = appSetting();
    setting.urlAPI = sandbox->host();
    setting.urlCDN = sandbox->host();
    setting.caFile = sandbox->caFile();
    setting.internetConnectionWebPost = systemMode();
    sandbox->control(R"({"reset":true})");
    sandbox->clearRequests();
}
