// kavelin: turns a J2ME .jar into its .jad descriptor.
#include <QApplication>
#include <cstdio>

#include "platform/tempclean.h"
#include "tool/mainwindow.h"
#include "tool/startup.h"
#include "tool/timing.h"

int main(int argc, char** argv) {
    // What a killed run left behind goes now; what this run makes goes on a signal too.
    platform::RemoveStaleTempDirs(kavelin::kTempName);
    platform::RemoveTempDirsOnSignals(kavelin::kTempName);
    const kavelin::StartRoad road = kavelin::ChooseStartRoad(argc, argv);
    if (road == kavelin::StartRoad::Usage) {
        std::fputs(kavelin::kUsage, stderr);
        return 2;
    }
    const kavelin::ScratchRuntimeDir runtime(road == kavelin::StartRoad::Headless);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kavelin"));
    kavelin::TForm1 form;
    kavelin::timing::Mark("qt start");
    if (const std::optional<int> status = form.odczyt_pliku(QApplication::arguments().mid(1))) {
        kavelin::timing::Mark("close");
        return *status;
    }
    form.show();
    return app.exec();
}
