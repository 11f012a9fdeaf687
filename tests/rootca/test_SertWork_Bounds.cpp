// The outside files of the check read with a bound: certificate files and the catalogue that could
// hang the window or exhaust memory end the check with their error instead.
#include "RootCaFixture.h"

#include "qvForkedChild.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <gmock/gmock.h>

#include <sys/stat.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

class RootCaBounds : public RootCaFormTest {
protected:

    // The check as the menu runs it; the texts its failures showed.
    QStringList Check()
    {
        form->edDebug->clear();
        form->btUpdateSerts->trigger();
        QStringList texts;
        for (const auto &m : host.messageBoxes)
            texts << m.text;
        host.messageBoxes.clear();
        return texts;
    }

    QStringList Memo() const { return form->edDebug->toPlainText().split('\n'); }

    static QByteArray Native(const QString &path) { return QFile::encodeName(path); }
};

TEST_F(RootCaBounds, CertificateFileThatIsNoSmallRegularFileFailsToLoad)
{
    WriteCatalogue("<RootCA><CAInfo NAME=\"Первый\" ID=\"1\" TOWN=\"\"/><CAInfo NAME=\"Второй\" ID=\"2\" TOWN=\"\"/>"
                   "<CAInfo NAME=\"Третий\" ID=\"3\" TOWN=\"\"/></RootCA>");
    PutCert(1, "root.cer", pki.root.cert);
    PutCert(3, "root.cer", pki.root.cert);
    // A certificate with trailing bytes still loads: the size alone decides.
    const auto padded = [this](qint64 size) {
        return [this, size](const QString &path) {
            testpki::WriteFile(path, pki.root.cert.der());
            ASSERT_EQ(::truncate(Native(path).constData(), size), 0);
        };
    };
    const struct {
        const char *name;
        std::function<void(const QString &)> make;
        const char *reason; // null: the file loads
    } cases[] = {
        // The cases that would block or fill the memory come last: a failure ends the test before them.
        {"one byte over 1 MiB", padded(1024 * 1024 + 1), "Размер файла больше допустимого (1 МиБ)"},
        {"sparse 3 GiB", padded(qint64(3) << 30), "Размер файла больше допустимого (1 МиБ)"},
        {"exactly 1 MiB", padded(1024 * 1024), nullptr},
        {"FIFO", [](const QString &path) { ASSERT_EQ(::mkfifo(Native(path).constData(), 0600), 0); }, "Это не обычный файл"},
        {"link to /dev/zero", [](const QString &path) { ASSERT_EQ(::symlink("/dev/zero", Native(path).constData()), 0); },
         "Это не обычный файл"},
    };
    // In a child with a deadline: a FIFO that holds the check fails this test instead of the run.
    RunWithDeadline(30, [&] {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            QDir(CaFolder(2)).removeRecursively();
            QDir().mkpath(CaFolder(2));
            const QString file = CaFolder(2) + "a.cer";
            c.make(file);
            const QStringList errors = Check();
            if (!c.reason) {
                EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
                EXPECT_EQ(form->CAList()->Count(), 3);
                continue;
            }
            // As any file that does not load: the check ends at its authority and says which file and why.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_THAT(errors[0].toStdString(), HasSubstr(file.toStdString()));
            EXPECT_THAT(errors[0].toStdString(), HasSubstr(c.reason));
            EXPECT_EQ(Memo().mid(2), (QStringList{"CA - Первый", "CA - Второй"}));
            EXPECT_EQ(form->CAList()->Count(), 1);
        }
    });
}

TEST_F(RootCaBounds, CatalogueTooDeepOrTooLargeIsRefusedBeforeItIsParsed)
{
    PutCert(1, "root.cer", pki.root.cert);
    const QByteArray good = "<RootCA><CAInfo NAME=\"Первый\" ID=\"1\" TOWN=\"\"/></RootCA>";
    // An authority whose element holds levels - 2 nested elements of its own.
    const auto nested = [](int levels) {
        return "<RootCA><CAInfo NAME=\"Первый\" ID=\"1\" TOWN=\"\">" + QByteArray("<x>").repeated(levels - 2)
            + QByteArray("</x>").repeated(levels - 2) + "</CAInfo></RootCA>";
    };
    const struct {
        const char *name;
        QByteArray xml;
        qint64 size; // > 0: the file is made this long (sparse)
        const char *reason; // null: the catalogue is read
    } cases[] = {
        {"32 levels", nested(32), 0, nullptr},
        {"33 levels", nested(33), 0, "Элементы вложены глубже 32 уровней"},
        {"200,000 levels", QByteArray("<a>").repeated(200000), 0, "Элементы вложены глубже 32 уровней"},
        {"one byte over 64 MiB", good, 64 * 1024 * 1024 + 1, "Размер файла больше допустимого (64 МиБ)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteCatalogue(good);
        ASSERT_TRUE(Check().isEmpty());
        ASSERT_EQ(form->tlCertList->topLevelItemCount(), 1);
        WriteCatalogue(c.xml);
        if (c.size > 0) {
            ASSERT_EQ(::truncate(Native(CataloguePath()).constData(), c.size), 0);
        }
        const QStringList errors = Check();
        if (!c.reason) {
            EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            EXPECT_EQ(form->CAList()->Count(), 1);
            continue;
        }
        // As a catalogue that is not XML: the check ends after the file's line, the tree stays.
        ASSERT_EQ(errors.size(), 1);
        EXPECT_THAT(errors[0].toStdString(), HasSubstr(c.reason));
        EXPECT_THAT(errors[0].toStdString(), HasSubstr(CataloguePath().toStdString()));
        EXPECT_EQ(Memo().size(), 2);
        EXPECT_EQ(form->CAList()->Count(), 0);
        EXPECT_EQ(form->tlCertList->topLevelItemCount(), 1);
    }
}

} // namespace
