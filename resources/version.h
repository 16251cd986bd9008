/* The program's version, read by the resource compiler and by CMake. */
#pragma once

#define QUIVERLY_VERSION_MAJOR 0
#define QUIVERLY_VERSION_MINOR 0
#define QUIVERLY_VERSION_PATCH 1
#define QUIVERLY_VERSION_BUILD 4
#define QUIVERLY_FILE_VERSION_TEXT "0.0.1.4"
#define QUIVERLY_PRODUCT_VERSION_TEXT "beta"
#define QUIVERLY_NAME "Quiverly"
#define QUIVERLY_EXE_NAME "Quiverly.exe"
#define QUIVERLY_COMPANY_TEXT "Quiverly developers"
#define QUIVERLY_COPYRIGHT_TEXT "Copyright (C) 2026 Quiverly developers"
#define QUIVERLY_COMMENTS_TEXT "Moves the cursor and clicks on timers so that a computer looks attended."
#define QUIVERLY_TRADEMARKS_TEXT ""

/* Resource identifiers shared by the resource script and the program. */
#define QUIVERLY_ICON_ID 1
