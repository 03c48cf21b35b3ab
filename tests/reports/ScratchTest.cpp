/*
 * Prints layout figures for a long rich paragraph, for reading by eye; it makes no assertions. The
 * same HTML goes through the report renderer and through a bare QTextDocument, so the renderer's
 * slices can be set beside Qt's own line positions. Files are written to a fixed directory under
 * /tmp.
 */
#include <gtest/gtest.h>
#include <QPdfWriter>
#include <QPainter>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <fmt/format.h>
#include "reports/forms/ReportRenderer.h"
#include "tests/reports/Fixtures.h"
#include "tests/reports/QtSupport.h"
using namespace ardmark::reports;
using ardmark::test::At;
using ardmark::test::LineOf;
TEST(Scratch, Dump) {
    ardmark::test::TheApplication();
    std::string html = "<p style=\"font-family:'Courier New'; font-size:11pt\">";
    for (int i = 1; i <= 900; ++i)
        html += i % 7 ? fmt::format("w{:03} ", i) : fmt::format("<b>w{:03}</b> ", i);
    html += "</p>";
    ReportContent content;
    content.header.lines = {LineOf({At("Class Roster", 0.5)}), Line{}};
    content.AddSection().AddLine({At("Intro", 0.5)});
    content.sections[0].AddRichText(html, 1.0, 6.0);
    ExportPdf(content, QStringLiteral("/tmp/rpt/rich.pdf"));
    QPdfWriter w(QStringLiteral("/tmp/rpt/x.pdf"));
    ApplyPageSetup(content.page, w);
    ReportRenderer r(content, w);
    {
        // The paint device is set before the text, so lines are measured for the writer. The width
        // is 6 inches at 1200 units an inch, or 7200.
        QTextDocument doc; doc.setDocumentMargin(0); doc.documentLayout()->setPaintDevice(&w);
        doc.setHtml(QString::fromStdString(html)); doc.setTextWidth(6.0*1200);
        auto b = doc.begin(); auto* tl = b.layout();
        {
            QPdfWriter pw(QStringLiteral("/tmp/rpt/clip.pdf"));
            QPainter painter(&pw);
            // Shifts the strip that starts at 11343 up to the top of the page.
            painter.translate(0, -11343);
            doc.drawContents(&painter, QRectF(0, 11343, 7200, 2000));
        }
        fmt::print("blocktop {} pos {}\n", doc.documentLayout()->blockBoundingRect(b).top(), tl->position().y());
        // Stops early if the paragraph has fewer than 66 lines.
        for (int i = 60; i < 66 && i < tl->lineCount(); ++i) { auto l = tl->lineAt(i); fmt::print("line {} y {} h {} asc {} desc {} lead {} text {}\n", i, l.y(), l.height(), l.ascent(), l.descent(), l.leading(), doc.toPlainText().mid(l.textStart(), 10).toStdString()); }
    }
    for (auto& p : r.Pages()) for (auto& it : p.body) if (auto* rr = std::get_if<PlacedRich>(&it)) fmt::print("slice {} {} at {}\n", rr->from, rr->to, rr->y);
}
