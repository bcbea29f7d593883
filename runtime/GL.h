// One place that pulls in the GL entry points (GLEW, loaded once per process).
#pragma once

#include <GL/glew.h>
