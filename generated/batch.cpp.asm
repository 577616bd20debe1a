; Native instruction helpers of the empty batch
option casemap:none
.code
END
