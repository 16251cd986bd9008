/* Resource identifiers shared by the resource script and the program. */
#pragma once

#define QUIVERLY_ICON_ID 1
