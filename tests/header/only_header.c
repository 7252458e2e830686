/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* A user's file that includes the public header first and alone: it must bring all it uses. */
#include <morvane.h>
