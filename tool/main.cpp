// kavelin: turns a J2ME .jar into its .jad descriptor.
#include <QApplication>

#include "tool/mainwindow.h"
#include "tool/startup.h"

int main(int argc, char** argv) {
    kavelin::ChooseHeadlessPlatform(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavelin"));
    kavelin::TForm1 form;
    if (const std::optional<int> status = form.odczyt_pliku(QApplication::arguments().mid(1)))
        return *status;
    form.show();
    return app.exec();
}
