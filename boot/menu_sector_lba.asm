; SPDX-License-Identifier: MIT
; menu_sector_lba.asm - the LBA edition of the korvane menu sector: the same
; program and configuration area as menu_sector.asm, assembled with
; LBA_EDITION set (see there for what differs).
%define LBA_EDITION 1
%include "menu_sector.asm"
