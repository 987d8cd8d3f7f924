// Writes a PDF from a Markdown text: helpdoc <source.md> <out.pdf>.
// Used at build time for Korvane's user manual.
#include "process/StandardDescriptors.h"
#include <QFile>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QBuffer>
#include <QTextDocument>

#include <cstdio>

#include "platform/files/AtomicFile.h"

int main(int argc, char** argv)
{
    TfKeepStandardDescriptors();
    // Judged before Qt is made, which is given none of them: an option of
    // Qt's own (-platform, -display, ...) is no file name here either.
    if (argc != 3 || argv[1][0] == '-' || argv[2][0] == '-') {
        std::fprintf(stderr, "usage: helpdoc <source.md> <out.pdf>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "helpdoc: cannot read %s\n", argv[1]);
        return 1;
    }
    QTextDocument doc;
    QFont font("WenQuanYi Micro Hei");
    font.setPointSizeF(10.5);
    doc.setDefaultFont(font);
    doc.setMarkdown(QString::fromUtf8(in.readAll()));

    // Made in memory, then written beside the target and renamed, so a
    // failed run leaves no half file.
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    {
        QPdfWriter pdf(&out);
        pdf.setTitle(doc.metaInformation(QTextDocument::DocumentTitle));
        pdf.setCreator("helpdoc");
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                      QPageLayout::Millimeter));
        pdf.setResolution(300);
        doc.print(&pdf);
    }
    if (platform::WriteFileAtomic(argv[2], std::string_view(bytes.constData(), size_t(bytes.size()))) != 0) {
        std::fprintf(stderr, "helpdoc: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
