/*
 * Paints the batch grid. The free functions pick a column's background, a cell's alignment and its
 * inset text area, and StringGrid1DrawCell combines them. The body delegate and the title header
 * both draw through it, so titles and body share colours and insets. The delegate adds the focus
 * frame and a tool tip for cut text.
 */
#include "ui/batch_cell_painter.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/batch_grid_model.h"

namespace quorvant {

QColor CellBackground(int column, const QPalette& palette)
{
    switch (column) {
    case 1: return palette.color(QPalette::Base);
    case 2: return QColor(255, 230, 230);
    case 3: return QColor(230, 255, 230);
    case 4: return QColor(200, 250, 200);
    default: return palette.color(QPalette::Button);
    }
}

Qt::Alignment CellAlignment(int row, int column)
{
    // Checked before the title row, so a column past the last is top-left even in row 0.
    if (column >= BatchGridModel::kColumns)
        return Qt::AlignLeft | Qt::AlignTop;
    // Examples: row 0, column 1 is centred; row 3, column 0 is right-aligned; row 3, column 2 is
    // left-aligned; row 3, column 4 is centred.
    if (row == 0)
        return Qt::AlignCenter;
    if (column == 0)
        return Qt::AlignRight | Qt::AlignVCenter;
    if (column <= 2)
        return Qt::AlignLeft | Qt::AlignVCenter;
    return Qt::AlignCenter;
}

// Example: a 100×20 cell at (0,0) gives a text area at (4,1), 92×18.
QRect CellTextRect(const QRect& cell) { return cell.adjusted(4, 1, -4, -1); }

bool CellTextCut(const QFontMetrics& metrics, const QRect& cell, const QString& text)
{
    // Only the width is compared, so a text that is too tall still counts as uncut.
    return metrics.horizontalAdvance(text) > CellTextRect(cell).width();
}

void StringGrid1DrawCell(QPainter& canvas, int column, int row, const QRect& cell, const QString& text,
                         const QPalette& palette)
{
    canvas.save();
    canvas.fillRect(cell, CellBackground(column, palette));
    canvas.setPen(Qt::black);
    // Without Qt::TextDontClip the text is cut at the inset rectangle.
    const int singleLine = column < BatchGridModel::kColumns ? int(Qt::TextSingleLine) : 0;
    // Columns past the last get no single-line flag, so line breaks in their text start new lines.
    canvas.drawText(CellTextRect(cell), int(CellAlignment(row, column)) | singleLine, text);
    canvas.restore();
}

void BatchCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // CellAlignment expects grid positions, so the model row is mapped through gridRow first.
    StringGrid1DrawCell(*painter, index.column(), BatchGridModel::gridRow(index.row()), option.rect,
                        index.data().toString(), option.palette);
    // Drawn here rather than by the widget style, which shows it only after
    // a Tab and so never after a click or in a grid reached by the mouse.
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        painter->setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }
}

bool BatchCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    // Other help events, such as What's This, go to the base class.
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = index.data().toString();
    if (!text.isEmpty() && CellTextCut(view->fontMetrics(), option.rect, text)) {
        // Passing option.rect keeps the tip up only while the mouse stays inside that cell.
        QToolTip::showText(event->globalPos(), text, view->viewport(), option.rect);
        return true;
    }
    QToolTip::hideText();
    return true;  // a text that fits has nothing more to show
}

void BatchTitleHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    // The section index serves as the column and row 0 is passed, so each title takes its column's
    // colour and is centred.
    StringGrid1DrawCell(*painter, logicalIndex, 0, rect, model()->headerData(logicalIndex, orientation()).toString(),
                        palette());
    painter->save();
    painter->setPen(palette().color(QPalette::Dark));
    // Right and bottom edges in the Dark colour separate the titles from each other and from the
    // body.
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}

}  // namespace quorvant
