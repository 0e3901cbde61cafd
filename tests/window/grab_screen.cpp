// Saves what the X display shows as a PNG, for the README screenshot
// (scripts/screenshot). Optionally rests the pointer at a point first, so
// that hover effects such as a tooltip show.
//
//   zemb-grab-screen OUT.png [X Y]
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 && args.size() != 4) {
        std::fprintf(stderr, "usage: zemb-grab-screen OUT.png [X Y]\n");
        return 2;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    int wait = 0;
    if (args.size() == 4) {
        QCursor::setPos(screen, args.at(2).toInt(), args.at(3).toInt());
        wait = 1500;  // long enough for the tooltip to show
    }
    int status = 1;
    QTimer::singleShot(wait, [&] {
        const QPixmap shot = screen->grabWindow(0);
        if (!shot.isNull() && shot.save(args.at(1), "PNG")) {
            status = 0;
        } else {
            std::fprintf(stderr, "zemb-grab-screen: cannot save %s\n", qPrintable(args.at(1)));
        }
        QCoreApplication::quit();
    });
    QGuiApplication::exec();
    return status;
}
