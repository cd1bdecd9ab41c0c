// The smallest Qt Widgets program that shows text: a window with one label, then the
// event loop. Start-up time and memory of bh35q are measured against it. The label
// matters: a window with any text pays for the font system (fontconfig's configuration
// and caches, a FreeType face), which a window that draws nothing never loads.
// "--no-text" leaves the label out, for a comparison with such a window.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(643, 300);
    if (argc < 2 || std::strcmp(argv[1], "--no-text") != 0)
        (new QLabel(QStringLiteral("Select the port"), &window))->move(8, 8);
    window.show();
    return app.exec();
}
