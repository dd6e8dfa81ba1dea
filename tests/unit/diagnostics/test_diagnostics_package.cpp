// The diagnostics record and package on their own: key masking, reason slugs, secret
// redaction, and the zip as libzip reads it back.
#include "diagnostics/diagnostics_archive.h"
#include "diagnostics/secret_redaction.h"
#include "support/test_environment.h"
#include "support/zip_contents.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace vernalo;
using namespace vernalo::test;

namespace {

DiagnosticExportPayload samplePayload(bool withServerData)
{
    DiagnosticExportPayload payload;
    payload.createdAt = QDateTime(QDate(2026, 3, 1), QTime(12, 3, 7), Qt::UTC);
    payload.sessionId = QStringLiteral("s-42");
    payload.config.apiKeyMasked = apiKeyMasked(QStringLiteral("abcdefghijkl"));
    payload.runtime.inputMode = QStringLiteral("microphoneAndSystem");
    payload.runtime.audioFramesSent = 5000000000LL; // beyond 32 bits: must survive as a number
    payload.logTail = QStringLiteral("1.5 session created id=s-42\n");
    if (withServerData) {
        SessionMetaResponse meta;
        meta.id = QStringLiteral("s-42");
        meta.audioFrameCount = 17;
        payload.sessionMeta = meta;
        ServerTranscriptResponse transcript;
        transcript.sessionId = QStringLiteral("s-42");
        transcript.segments.append({QStringLiteral("Hyvää huomenta"), std::nullopt, std::nullopt});
        payload.transcript = transcript;
    }
    return payload;
}

QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("vernalo-diag-*")},
                                  QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

class DiagnosticsPackageTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void apiKeyMasking_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("masked");
        const QString b(QChar(0x2022));
        // clang-format off
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one character") << "x" << b;
        QTest::newRow("eight characters") << "12345678" << b.repeated(8);
        QTest::newRow("nine characters") << "123456789" << "1234" + b.repeated(8) + "6789";
        QTest::newRow("twelve characters") << "abcdefghijkl" << "abcd" + b.repeated(8) + "ijkl";
        // Characters outside the basic plane count once and are never cut in half.
        const QString wide = QString::fromUcs4(U"\U0001F511bcdefgh\U0001F512");
        QTest::newRow("nine wide characters") << wide << QString::fromUcs4(U"\U0001F511bcd") + b.repeated(8) + QString::fromUcs4(U"fgh\U0001F512");
        QTest::newRow("eight wide characters") << QString::fromUcs4(U"\U0001F511\U0001F511\U0001F511\U0001F511abcd") << b.repeated(8);
        // clang-format on
    }
    void apiKeyMasking()
    {
        QFETCH(QString, key);
        QTEST(apiKeyMasked(key), "masked");
    }

    void reasonSlug_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("slug");
        // clang-format off
        QTest::newRow("words, colon, slash") << "No PCM: system/raw" << "no-pcm-system-raw";
        QTest::newRow("only punctuation") << ":/ ?!" << "fallback";
        QTest::newRow("empty") << "" << "fallback";
        QTest::newRow("dashes kept inside, trimmed outside") << "--mic-restart--" << "mic-restart";
        QTest::newRow("letters beyond a-z are separators") << "Ääni  hävisi 2x" << "ni-h-visi-2x";
        QTest::newRow("digits kept") << "Silence 30s" << "silence-30s";
        // clang-format on
    }
    void reasonSlug()
    {
        QFETCH(QString, reason);
        QTEST(diagnosticReasonSlug(reason), "slug");
    }

    void redaction_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("secrets");
        QTest::addColumn<QString>("expected");
        const QStringList known {QStringLiteral("TOK-quasar-9911"), QStringLiteral("abc"),
                                 QStringLiteral(" ADM-walrus ")};
        // clang-format off
        QTest::newRow("every occurrence") << "a TOK-quasar-9911 b TOK-quasar-9911" << known << "a [redacted] b [redacted]";
        QTest::newRow("too short to redact") << "abc abcdef" << known << "abc abcdef";
        QTest::newRow("trimmed form of a padded secret") << "key=ADM-walrus;" << known << "key=[redacted];";
        QTest::newRow("percent-encoded form") << "GET /x?t=p%40ss%20word" << QStringList {QStringLiteral("p@ss word")} << "GET /x?t=[redacted]";
        QTest::newRow("longer secret first") << "ABCD-EFGH" << QStringList {QStringLiteral("ABCD"), QStringLiteral("ABCD-EFGH")} << "[redacted]";
        QTest::newRow("unknown password after its key")
            << "login email=a@b.fi password=hunter22 ok" << QStringList {}
            << "login email=a@b.fi password=[redacted] ok";
        QTest::newRow("JSON field") << R"({"newPassword": "s3cr3t!", "n": 1})" << QStringList {} << R"({"newPassword": "[redacted]", "n": 1})";
        QTest::newRow("header") << "x-api-key: k-123 x-auth-token:t-9" << QStringList {} << "x-api-key: [redacted] x-auth-token:[redacted]";
        QTest::newRow("bearer") << "Authorization: Bearer eyJabc.def" << QStringList {} << "Authorization: Bearer [redacted]";
        QTest::newRow("address credentials")
            << "baseURL=https://ann:pw-77@stt.example.test/v1" << QStringList {}
            << "baseURL=https://ann:[redacted]@stt.example.test/v1";
        QTest::newRow("plain text untouched") << "tokens=5 apiKeyMasked keyframes: 3" << QStringList {} << "tokens=5 apiKeyMasked keyframes: 3";
        // clang-format on
    }
    void redaction()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, secrets);
        QTEST(redactSecrets(text, secrets), "expected");
    }

    // Strings at any depth go; numbers, booleans and keys stay, and the result still parses.
    void redactionInsideJson()
    {
        const QJsonObject object = QJsonDocument::fromJson(R"({
            "segments": [{"text": "said SECRET-1234 twice SECRET-1234"}],
            "nested": {"message": "auth failed token=zz-top"},
            "count": 12345, "ok": true})")
                                       .object();
        const QJsonObject redacted = redactSecrets(object, {QStringLiteral("SECRET-1234")});
        QCOMPARE(redacted.value("segments").toArray().at(0).toObject().value("text").toString(),
                 QStringLiteral("said [redacted] twice [redacted]"));
        QCOMPARE(redacted.value("nested").toObject().value("message").toString(),
                 QStringLiteral("auth failed token=[redacted]"));
        QCOMPARE(redacted.value("count").toInt(), 12345);
        QCOMPARE(redacted.value("ok").toBool(), true);
    }

    void archiveEntries_data()
    {
        QTest::addColumn<bool>("withServerData");
        QTest::addColumn<QStringList>("names");
        // clang-format off
        QTest::newRow("without server data") << false << QStringList {"diagnostiikka.json", "transkriptio-local.txt", "app-log.txt", "README.txt"};
        QTest::newRow("with server data") << true << QStringList {"diagnostiikka.json", "transkriptio-local.txt", "app-log.txt", "transkriptio-server.json", "sessio-meta.json", "README.txt"};
        // clang-format on
    }
    void archiveEntries()
    {
        QFETCH(bool, withServerData);
        QFETCH(QStringList, names);
        QTemporaryDir temp;
        const DiagnosticExportPayload payload = samplePayload(withServerData);
        const QString local = QStringLiteral("[14:03:07] [S1] Hyvää huomenta");
        const QDateTime now(QDate(2026, 3, 1), QTime(14, 3, 7), Qt::LocalTime);
        const DiagnosticsArchive::Result result =
            DiagnosticsArchive::create(DiagnosticsArchive::entries(payload, local, {}),
                                       QStringLiteral("vernalo-diagnoosi"), now, temp.path());
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.path, temp.filePath("vernalo-diagnoosi-20260301-140307.zip"));
        QCOMPARE(leftovers(temp.path()), QStringList {});

        const std::optional<ZipContents> zip = ZipContents::read(result.path);
        QVERIFY(zip);
        QCOMPARE(zip->names, names);
        QCOMPARE(*zip->entry("transkriptio-local.txt"), local.toUtf8());
        QCOMPARE(*zip->entry("app-log.txt"), payload.logTail.toUtf8());

        const QJsonObject record =
            QJsonDocument::fromJson(*zip->entry("diagnostiikka.json")).object();
        QCOMPARE(record.value("createdAt").toString(), QStringLiteral("2026-03-01T12:03:07Z"));
        QCOMPARE(record.value("runtime").toObject().value("audioFramesSent").toInteger(),
                 5000000000LL);
        QCOMPARE(record.contains("sessionMeta"), withServerData);
        QCOMPARE(record.contains("transcript"), withServerData);
        // Sorted keys at every level, each on its own line.
        const QByteArray json = *zip->entry("diagnostiikka.json");
        QVERIFY(json.indexOf("\"config\"") < json.indexOf("\"createdAt\""));
        QVERIFY(json.indexOf("\"createdAt\"") < json.indexOf("\"logTail\""));
        QVERIFY(json.indexOf("\"runtime\"") < json.indexOf("\"sessionId\""));
    }

    // Something already at the zip's name or the work folder's place: an older package of the
    // same second is replaced, not appended to; a folder there, or a file where the temporary
    // folder should be, fails the package and leaves nothing behind.
    void archiveWhereSomethingIs_data()
    {
        QTest::addColumn<QString>("blocker");
        // clang-format off
        QTest::newRow("older package of the same name") << "zip file";
        QTest::newRow("temporary folder is a file") << "temp";
        QTest::newRow("zip name taken by a folder") << "zip folder";
        // clang-format on
    }
    void archiveWhereSomethingIs()
    {
        QFETCH(QString, blocker);
        QTemporaryDir temp;
        const QDateTime now = QDateTime::currentDateTime();
        const QString zipPath =
            temp.filePath("vernalo-diagnoosi-" + diagnosticFileTimestamp(now) + ".zip");
        const QString tempFolder = blocker == "temp" ? temp.filePath("plain-file") : temp.path();
        if (blocker == "zip folder") {
            QVERIFY(QDir().mkpath(zipPath + "/inside"));
        } else {
            QFile file(blocker == "temp" ? tempFolder : zipPath);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a zip at all"));
        }
        const DiagnosticsArchive::Result result = DiagnosticsArchive::create(
            DiagnosticsArchive::entries(samplePayload(false), QString(), {}),
            QStringLiteral("vernalo-diagnoosi"), now, tempFolder);
        QCOMPARE(result.ok(), blocker == "zip file");
        QCOMPARE(result.path, result.ok() ? zipPath : QString());
        if (result.ok())
            QCOMPARE(ZipContents::read(zipPath)->names.size(), 4);
        else
            QCOMPARE(leftovers(temp.path()), QStringList {});
    }
};

VERNALO_TEST_MAIN(DiagnosticsPackageTest)
#include "test_diagnostics_package.moc"
