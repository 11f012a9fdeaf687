// The signing tests show dialogs and need an application object; the folder's own main() may
// already make one, otherwise it is made here once the tests start.
#include <QApplication>
#include <gtest/gtest.h>

namespace {

class WidgetsApplication : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (QCoreApplication::instance())
            return;
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        m_app = new QApplication(m_argc, m_argv);
    }
    void TearDown() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    int m_argc = 1;
    char m_name[12] = "test_orvane";
    char *m_argv[2] = {m_name, nullptr};
    QApplication *m_app = nullptr;
};

[[maybe_unused]] ::testing::Environment *const widgetsApplication =
    ::testing::AddGlobalTestEnvironment(new WidgetsApplication);

} // namespace
