

xPlaceholder*
dtype0
)
as_intCastx*

SrcT0*

DstT0"