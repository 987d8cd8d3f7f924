// An X server of the test's own (Xvfb) for programs the test starts, on a
// display number the server picks itself (-displayfd), so parallel tests
// never race for one. Ends with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tf_test {

class OwnXServer {
public:
    OwnXServer()
    {
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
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
    QString why() const { return display_.isEmpty() ? server_.errorString() + ' ' + server_.readAllStandardError() : QString(); }

private:
    mutable QProcess server_;
    QString display_;
};

} // namespace tf_test
