# H7F erase agent: erases the selected main-array blocks.
#
# In:  r3 = parameter block, r4 = 0 (main array; otherwise the shadow row,
#      which this driver never asks for), r5/r6/r7 = select bits of the low,
#      mid and high space, r8 = routine to call while waiting, -1 for none
# Out: r3 = 0 (also when no block is selected), 0x300 module busy, 0x500 PEG
#      clear after the erase.
# Image 388 bytes, stop word at 368, own frame 32 bytes; the link register
# goes into the caller's linkage area (SP + 4).

        .include "h7f_agent.inc"

        .set FRAME, 32
        .set R_ERASE_FAILED, 0x500

        .text
        .globl  h7f_erase_agent
h7f_erase_agent:
        stwu    r1, -FRAME(r1)
        mflr    r0
        stw     r0, FRAME + 4(r1)
        stw     r29, 20(r1)
        stw     r30, 24(r1)
        stw     r31, 28(r1)
        mr      r31, r3                 # r31 = parameter block
        lwz     r30, P_REGS(r31)        # r30 = register base
        mr      r29, r8                 # r29 = wait routine

        lwz     r0, MCR(r30)
        li      r3, R_BUSY
        andi.   r9, r0, PGM | ERS
        bne     done
        andi.   r9, r0, RWE | EER
        beq     1f
        lwz     r9, P_SHADOW(r31)
        lwz     r9, SHADOW_PROBE(r9)
1:
        cmpwi   r4, 0
        bne     shadow

        # Keep only the select bits of blocks that exist: n blocks give the
        # lowest n bits, none for 0 (slw yields 0 for shifts of 32 to 63, so
        # larger counts keep every bit).
        .macro  select_bits reg, count
        lwz     r9, \count(r31)
        li      r10, 1
        slw     r10, r10, r9
        addi    r10, r10, -1
        and     \reg, \reg, r10
        .endm
        select_bits r5, P_NLOW
        select_bits r6, P_NMID
        select_bits r7, P_NHIGH

        or      r0, r5, r6
        or.     r0, r0, r7
        li      r3, 0
        beq     done                    # nothing selected: nothing written
        slwi    r0, r6, 16
        or      r0, r0, r5
        stw     r0, LMSR(r30)
        stw     r7, HSR(r30)
        lwz     r11, P_MAIN(r31)        # r11 = interlock address
        b       2f
shadow: lwz     r11, P_SHADOW(r31)
        addi    r11, r11, SHADOW_PROBE
2:
        mcr_set r30, r0, ERS
        li      r0, -1
        stw     r0, 0(r11)              # interlock write
        mcr_set r30, r0, EHV

        # Wait for DONE, calling the wait routine between polls.
3:      lwz     r0, MCR(r30)
        andi.   r0, r0, DONE
        bne     4f
        cmpwi   r29, -1
        beq     3b
        mtctr   r29
        bctrl
        b       3b
4:
        lwz     r9, MCR(r30)
        rlwinm  r0, r9, 0, 18, 15       # AND 0xFFFF3FFF
        rlwinm  r0, r0, 0, 0, 30        # EHV off
        stw     r0, MCR(r30)
        li      r3, 0
        andi.   r9, r9, PEG
        bne     5f
        li      r3, R_ERASE_FAILED
5:
        # Bus interface: toggle bit 0 of BIUCR around leaving erase mode.
        lwz     r10, BIUCR(r30)
        rlwinm  r0, r10, 0, 0, 30
        stw     r0, BIUCR(r30)
        mcr_clear r30, r0, 2            # ERS off
        ori     r0, r10, 1
        stw     r0, BIUCR(r30)
        stw     r10, BIUCR(r30)

done:
        mr      r12, r31
        lwz     r29, 20(r1)
        lwz     r30, 24(r1)
        lwz     r31, 28(r1)
        lwz     r0, FRAME + 4(r1)
        mtlr    r0
        addi    r1, r1, FRAME
        agent_tail h7f_erase_agent, 368, r12, "h7f-erase-01"
