/*
 * Ends the process through std::exit, either after the usage text or after closing the two named
 * objects.
 */
#include "ProgramEnd.h"

#include <cstdlib>

#include "ConsoleOutput.h"
#include "KestrunObjects.h"

namespace kestrun {

void printUsage() {
  writeText("usage: Kestrun -f <script.xml> [-t <taskName>] [-debug]\n");
  writeText("where:\n");
  writeText("\t<script.xml> - script file for indexer,\n");
  writeText("\t<taskName> - name of the task in script to execute.\n");
  std::exit(0);
}

void closeAndExit(int exitCode) {
  TKestrunObjects& objects = kestrunObjects();
  platform::closeHandle(objects.lockMutex);
  platform::closeHandle(objects.debugEvent);
  // Exit handlers and static destructors still run from here, and must not use the closed handles.
  std::exit(exitCode);
}

}  // namespace kestrun
