/* SPDX-License-Identifier: MIT */
/* SPDX-FileCopyrightText: The morvane authors */
/* A library whose MorvaneToBuildLocation is data, not code (on Windows at ordinal 1, see
   os/win/data_export.def): a host that called it would crash, so it must refuse it. */
const unsigned char MorvaneToBuildLocation[64] = {0};
