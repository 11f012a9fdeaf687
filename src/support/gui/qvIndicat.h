#pragma once
// TqvIndicator: a progress bar drawn off-screen (frame, flat or raised fill, caption with the
// percentage in one colour over the fill and another over the empty part), copied to the
// widget in one step. Setters redraw at once; a position change redraws only when the whole
// percentage changes.
#include <QColor>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace qv {

enum TFrameStyle { fsNone, fsBlack, fsRaised, fsLowered, fsDouble };
enum TFillStyle { psNormal, psRaised };
enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TqvIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TqvIndicator(QWidget *owner = nullptr);
    ~TqvIndicator() override;

    int Min() const { return fMin; }
    void SetMin(int value);
    int Max() const { return fMax; }
    void SetMax(int value);
    int Position() const { return fPosition; }
    void SetPosition(int value);
    int Percent() const { return fPercent; }
    QString Caption() const { return fCaption; }
    void SetCaption(const QString &value);
    TAlignment Alignment() const { return fAlignment; }
    void SetAlignment(TAlignment value);
    TFrameStyle FrameStyle() const { return fFrameStyle; }
    void SetFrameStyle(TFrameStyle value);
    int FrameWidth() const { return fFrameWidth; }
    TFillStyle FillStyle() const { return fFillStyle; }
    void SetFillStyle(TFillStyle value);
    std::uint8_t Fill3DWidth() const { return fFill3DWidth; }
    void SetFill3DWidth(std::uint8_t value);
    std::uint8_t Fill3DBright() const { return fFill3DBright; }
    void SetFill3DBright(std::uint8_t value);
    std::uint8_t FillGap() const { return fFillGap; }
    void SetFillGap(std::uint8_t value);
    bool ShowPercent() const { return fShowPercent; }
    void SetShowPercent(bool value);
    QColor ProgressColor() const { return fProgressColor; }
    void SetProgressColor(const QColor &value);
    QColor BackColor() const { return fBackColor; }
    void SetBackColor(const QColor &value);
    QColor LeftColor() const { return fLeftColor; }
    void SetLeftColor(const QColor &value);
    QColor RightColor() const { return fRightColor; }
    void SetRightColor(const QColor &value);

    // The text drawn on the bar and the rectangles of the last layout.
    QString Text() const { return fText; }
    QRect TextRect() const { return fTextRect; }
    QRect LeftRect() const { return fLeftRect; }
    QRect RightRect() const { return fRightRect; }
    int MaxFillGap() const;
    int MaxFill3DWidth() const;
    // The off-screen picture as last composed.
    const QPixmap &Bitmap() const { return fCompBitmap; }

    // Composes the picture off-screen and copies it to the widget at once.
    virtual void Paint();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void Compose();
    void CalcRects();
    void UpdateText();
    void DrawClippedText(class QPainter &painter, const QRect &clip, const QColor &color);
    void DrawFrame(QPainter &painter);
    void DrawRaisedFill(QPainter &painter);
    double Fraction() const;

    QPixmap fCompBitmap;
    bool fComposed = false;   // the bitmap is fresh for the next paint event
    int fMin = 0;
    int fMax = 100;
    int fPosition = 50;
    int fPercent = 50;
    QString fCaption;
    QString fText;
    QRect fTextRect;
    QRect fLeftRect;
    QRect fRightRect;
    TAlignment fAlignment = taCenter;
    TFrameStyle fFrameStyle = fsDouble;
    std::uint8_t fFrameWidth = 2;
    TFillStyle fFillStyle = psRaised;
    std::uint8_t fFill3DWidth = 2;
    std::uint8_t fFill3DBright = 35;
    std::uint8_t fFillGap = 0;
    bool fShowPercent = true;
    QColor fProgressColor;
    QColor fBackColor;
    QColor fLeftColor = Qt::white;
    QColor fRightColor = Qt::black;
};

// A one-pixel solid pen of `base` with `light` added to each channel, held within 0..255.
QPen MakeShadePen(const QColor &base, int light);

} // namespace qv
