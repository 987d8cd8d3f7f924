// An X server of the test's own (Xvfb) for programs the test starts, on a
// display number the server picks itself (-displayfd), so parallel tests
// never race for one. It takes only clients that show its random cookie,
// kept in a private folder and handed to the programs the test starts
// (enter), so no other account on the machine reaches their windows. Ends
// with the object.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tf_test {

class OwnXServer {
public:
    OwnXServer()
    {
        if (!folder_.isValid() || !writeCookie(folder_.filePath(QStringLiteral("auth"))))
            return;
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-auth", auth_, "-screen", "0",
                                               "1024x768x24"});
        if (!server_.waitForStarted(10000))
            return;
        // The number, then a line end, once the server takes connections.
        QByteArray said;
        while (!said.contains('\n') && server_.state() == QProcess::Running && server_.waitForReadyRead(20000))
            said += server_.readAllStandardOutput();
        if (said.contains('\n'))
            display_ = ':' + QString::fromLatin1(said.trimmed());
    }
    ~OwnXServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(5000)) {
            server_.kill();
            server_.waitForFinished(5000);
        }
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;
    // ":N", or empty when no server started (then why).
    QString display() const { return display_; }
    QString why() const
    {
        if (auth_.isEmpty())
            return QStringLiteral("no cookie file could be made");
        return display_.isEmpty() ? server_.errorString() + ' ' + server_.readAllStandardError() : QString();
    }
    // The display and its cookie, for a program the test starts there.
    void enter(QProcessEnvironment& env) const
    {
        env.insert(QStringLiteral("DISPLAY"), display_);
        env.insert(QStringLiteral("XAUTHORITY"), auth_);
    }

private:
    // One entry for every display of this host (family "wild"): the number
    // is not known before the server starts. Each field is a big-endian
    // length and its bytes.
    bool writeCookie(const QString& path)
    {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        const QByteArray cookie(reinterpret_cast<const char*>(words), sizeof words);
        const auto field = [](const QByteArray& bytes) {
            return QByteArray(1, char(bytes.size() >> 8)) + char(bytes.size() & 0xFF) + bytes;
        };
        const QByteArray entry = QByteArray("\xFF\xFF", 2) + field({}) + field({}) +
                                 field(QByteArrayLiteral("MIT-MAGIC-COOKIE-1")) + field(cookie);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            file.write(entry) != entry.size() || !file.flush())
            return false;
        auth_ = path;
        return true;
    }

    QTemporaryDir folder_;
    mutable QProcess server_;
    QString auth_;
    QString display_;
};

} // namespace tf_test
