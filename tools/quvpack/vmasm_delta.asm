; Undoes the per-channel byte delta: the same work as the module's built-in delta filter, as a program for
; the filter machine. In: R0 = channels, R4 = block length n. The source is at offset 0; the output is written
; behind it, at offset n, and the global area is told so.
.transform delta:4
        mov   [0x3C020], r4       ; output start
        cmp   r4, 0x1E000
        jae   done
        mov   r6, r4
        add   r6, r4              ; r6: end of the output
        mov   r1, 0               ; r1: channel
        mov   r2, 0               ; r2: source position
channel:
        cmp   r1, r0
        jae   done
        cmp   r1, r4
        jae   done                ; channels beyond the block have no bytes
        mov   r3, r4
        add   r3, r1              ; r3: output position
        mov   r5, 0               ; r5: previous byte of this channel
byte:   cmp   r3, r6
        jae   nextchannel
        sub.b r5, [r2]
        mov.b [r3], r5
        inc   r2
        add   r3, r0
        jmp   byte
nextchannel:
        inc   r1
        jmp   channel
done:   ret
