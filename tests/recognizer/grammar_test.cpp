#include "recognizer_fixture.h"
