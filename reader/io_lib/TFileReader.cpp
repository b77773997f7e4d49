// The parts of the file reader interface that both concrete readers share.
#include "TFileReader.h"

#include "HostInterface.h"

TFileReader::~TFileReader() { releaseFileName(); }

void TFileReader::setFileName(const char* name) {
  char* copy = vorn::duplicateText(name);
  releaseFileName();
  fileName = copy;
}

void TFileReader::releaseFileName() {
  vorn::freeText(fileName);
  fileName = nullptr;
}
